#pragma once

// The vlface command line: global options, one table of subcommands and the runner; the work
// on many terminals at once is the batch library's (TerminalBatch.h). Subcommands are
// registered by one function per file (addTerminalCommands, ...), each called from
// allCliCommands() in CliCommandList.cpp.

#include "TerminalBatch.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}
class TVlFaceDriver;

// The options given before the subcommand: the terminals and how they are reached, which is
// what runOnTerminals takes, and the output form.
struct CliGlobal : BatchTerminals {
    bool json = false;
};

// Where a command writes: results to `out`, diagnostics and client failure lines to `err`.
struct CliIo {
    std::ostream& out;
    std::ostream& err;
};

struct CliPlan {
    TerminalAction perTerminal;
    // Optional line printed after all terminals (without --json), from their outcomes in order.
    std::function<QString(const std::vector<TerminalOutcome>&)> summary;
    // A command that does not work terminal by terminal sets this instead; its result is
    // the exit status.
    std::function<int(const CliGlobal&, CliIo&)> standalone;
};

// The planner of a command that does not work terminal by terminal: it runs `run` once.
inline std::function<CliPlan(const CliGlobal&)> standalonePlan(std::function<int(const CliGlobal&, CliIo&)> run)
{
    return [run = std::move(run)](const CliGlobal&) {
        CliPlan plan;
        plan.standalone = run;
        return plan;
    };
}

// A usage or input error found before any terminal is contacted (exit status 2).
class CliInputError : public std::runtime_error {
public:
    explicit CliInputError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One subcommand. `setup` declares its options on `sub` and returns what turns the parsed
// values into a plan; that may throw CliInputError (a missing file, a malformed value).
struct CliCommand {
    std::string name;
    std::string description;
    std::function<std::function<CliPlan(const CliGlobal&)>(CLI::App& sub)> setup;
};
using CliCommands = std::vector<CliCommand>;

// Registration, one function per file.
void addTerminalCommands(CliCommands& commands);
void addEnrolCommand(CliCommands& commands);
void addAnalyseCommand(CliCommands& commands);
void addDiscoverCommand(CliCommands& commands);
void addServeCommands(CliCommands& commands);
CliCommands allCliCommands();

// The result line of one terminal: text ("ADDR ok DATA" / "ADDR error CODE TEXT") or JSON.
std::string resultLine(const QString& terminal, const TerminalOutcome& outcome, bool json);

// The whole tool: parses args (args[0] is the program name), runs, returns the exit status:
// 0 every terminal succeeded, 1 any failed, 2 usage or input error.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
