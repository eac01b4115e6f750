/*
 * Hands the arguments after the program name to run and returns its status.
 */
#include "cli.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return velmor::cli::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
