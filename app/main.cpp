#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quillset::RunCommandLine(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
