// The entry point: hands the arguments to run(), as UTF-8 on every system.
#include "contlapse.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include "platform.h"

// Windows hands over the arguments in UTF-16; the program reads UTF-8, so
// that any file name reaches the wide file API whole.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(contlapse::platform::utf8_from_wide(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return contlapse::run(argc, pointers.data());
}
#else
int main(int argc, char** argv)
{
    return contlapse::run(argc, argv);
}
#endif
