// The program as a function, for main.cpp and the tests that run it whole.
#pragma once

namespace contlapse {

// The program: checks the arguments, filters the file they name to standard
// output, and returns the exit status (0 success, 1 input or output failed,
// 2 wrong arguments). Messages go to standard error.
int run(int argc, const char* const* argv);

#if defined(_WIN32)
// The same for the arguments as Windows hands them over, in UTF-16: each is
// turned into UTF-8 first, and memory running out while that is done is
// reported as it is anywhere else in the program.
int run(int argc, const wchar_t* const* argv);
#endif

}  // namespace contlapse
