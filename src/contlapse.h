// The program as a function, for main.cpp and the tests that run it whole.
#pragma once

namespace contlapse {

// The program: checks the arguments, filters the file they name to standard
// output, and returns the exit status (0 success, 1 input or output failed,
// 2 wrong arguments). Messages go to standard error.
int run(int argc, const char* const* argv);

}  // namespace contlapse
