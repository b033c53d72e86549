#pragma once

// The vlface command line: global options, one table of subcommands, and the runner that
// works on many terminals at once. Subcommands are registered by one function per file
// (addTerminalCommands, ...), each called from allCliCommands() in CliCommandList.cpp.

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

// The options given before the subcommand.
struct CliGlobal {
    QStringList terminals;  // as given: "10.0.0.5" or "10.0.0.5:8090"
    QString pass = QStringLiteral("58061937");
    int timeoutMs = 8000;
    int jobs = 8;
    bool json = false;
};

// What one terminal's action gives back.
struct TerminalOutcome {
    bool ok = false;
    QString code;    // failure code, or the code a command reported along with its success
    QString error;   // catalogue text of `code`, or the text of an error without a code
    QString data;    // the result shown after "ok" (and as "data" with --json)
    bool dataIsJson = false;
    int done = 0;    // for summaries: how many pieces of work succeeded ...
    int tried = 0;   // ... out of how many
};

// Per-terminal action: the client is the worker's own, already pointed at the terminal
// with the password set and its last code cleared.
using TerminalAction = std::function<TerminalOutcome(TVlFaceDriver&)>;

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
void addAnalyseCommand(CliCommands& commands);
void addDiscoverCommand(CliCommands& commands);
void addServeCommands(CliCommands& commands);
CliCommands allCliCommands();

// Outcome of a client call: ok, the client's code and its catalogue text.
TerminalOutcome outcomeOf(TVlFaceDriver& driver, bool ok, const QString& data = {}, bool dataIsJson = false);

// Runs `action` on every terminal with at most `jobs` workers, one client each; outcomes in
// the order the terminals were given. Client failure lines go to `err` as they happen;
// `onResult` gets each outcome in order as soon as it and all before it are done.
std::vector<TerminalOutcome> runOnTerminals(const CliGlobal& global, const TerminalAction& action, std::ostream& err,
                                            const std::function<void(int index, const TerminalOutcome&)>& onResult = {});

// The result line of one terminal: text ("ADDR ok DATA" / "ADDR error CODE TEXT") or JSON.
std::string resultLine(const QString& terminal, const TerminalOutcome& outcome, bool json);

// The whole tool: parses args (args[0] is the program name), runs, returns the exit status:
// 0 every terminal succeeded, 1 any failed, 2 usage or input error.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
