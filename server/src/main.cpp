/*
 * Passes the arguments after the program name to runCli.
 */
#include <iostream>

#include "cli.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return tolvana::runCli(args, std::cin, std::cout, std::cerr);
}
