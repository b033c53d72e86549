#pragma once

// One terminal action run on every terminal of a list, with results per terminal in the
// order the terminals were given: what `vlface` does for each subcommand and the window for
// each operation on the selected rows.

#include "Defaults.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <vector>

class TVlFaceDriver;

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

// The terminals a batch works on and how they are reached.
struct BatchTerminals {
    QStringList terminals;  // as given: "10.0.0.5" or "10.0.0.5:8090"
    QString pass = vldefaults::terminalPassword();
    int timeoutMs = vldefaults::terminalTimeoutMs;
    int jobs = vldefaults::parallelTerminals;
};

// Outcome of a client call: ok, the client's code and its catalogue text.
TerminalOutcome outcomeOf(TVlFaceDriver& driver, bool ok, const QString& data = {}, bool dataIsJson = false);

// The outcome of a terminal that was not begun because the batch was cancelled.
TerminalOutcome cancelledOutcome();
bool isCancelled(const TerminalOutcome& outcome);

// Runs `action` on every terminal with at most `jobs` workers, one client each; outcomes in
// the order the terminals were given. Client failure lines go to `err` as they happen;
// `onResult` gets each outcome in order, on the calling thread, as soon as it and all before
// it are done. An exception from `action` fails that terminal only. Once *cancel is set no
// further terminal is begun (those in flight end by their own timeout); each one not begun
// gets cancelledOutcome(), through onResult too. An exception from onResult stops the batch
// the same way and reaches the caller once the terminals in flight have ended.
std::vector<TerminalOutcome> runOnTerminals(const BatchTerminals& batch, const TerminalAction& action, std::ostream& err,
                                            const std::function<void(int index, const TerminalOutcome&)>& onResult = {},
                                            const std::atomic<bool>* cancel = nullptr);
