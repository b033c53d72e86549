#pragma once

// What the subcommands share to read their options: values the parser fills, files given
// on the command line, plans that work terminal by terminal, results more than one command
// prints.

#include "CliCommands.h"

#include <QString>

#include <memory>
#include <string>

// A value the option parser fills and the planner reads later.
template <class T>
std::shared_ptr<T> value(T initial = T())
{
    return std::make_shared<T>(std::move(initial));
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// The plan of a command that runs `action` on every terminal.
inline CliPlan perTerminal(TerminalAction action)
{
    CliPlan plan;
    plan.perTerminal = std::move(action);
    return plan;
}

// A file the command reads whole and sends: it must exist now, before any terminal is
// touched, and be a regular file within the upload cap (checked before it is read).
// Throws CliInputError naming the file otherwise.
QString existingFile(const std::string& path);

// The terminal's device information: with `json` the information read into its record, as
// an object; otherwise the one-line text the window shows ("ip=... VERSION personCount=...").
TerminalOutcome deviceInfoOutcome(TVlFaceDriver& driver, bool json);
