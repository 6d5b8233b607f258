// The entry point: hands the arguments to run(), which reads them as UTF-8
// on every system.
#include "contlapse.h"

#if defined(_WIN32)
// Windows hands over the arguments in UTF-16; run() turns them into UTF-8,
// the program's own encoding, and the file name goes back to the wide file
// API.
int wmain(int argc, wchar_t** argv)
{
    return contlapse::run(argc, argv);
}
#else
int main(int argc, char** argv)
{
    return contlapse::run(argc, argv);
}
#endif
