// Entry point of a build without the desktop app: the command line only.

#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quorvel::cli::run(args, std::cout, std::cerr);
}
