// vlface: every terminal command from the command line, on one or many terminals at once.
#include "CliCommands.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    return runCli(args, std::cout, std::cerr);
}
