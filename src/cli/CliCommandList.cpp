#include "CliCommands.h"

// Every file that brings subcommands adds one line here.
CliCommands allCliCommands()
{
    CliCommands commands;
    addTerminalCommands(commands);
    addEnrolCommand(commands);
    addAnalyseCommand(commands);
    addDiscoverCommand(commands);
    addServeCommands(commands);
    return commands;
}
