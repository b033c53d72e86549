// vlface: every terminal command from the command line, on one or many terminals at once.
#include "CliCommands.h"
#include "Platform.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A terminal or server that hangs up while we still write must fail that exchange only.
    platform::ignoreBrokenPipe();
    std::vector<std::string> args(argv, argv + argc);
    return runCli(args, std::cout, std::cerr);
}
