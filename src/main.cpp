#include "contlapse.h"

int main(int argc, char** argv)
{
    return contlapse::run(argc, argv);
}
