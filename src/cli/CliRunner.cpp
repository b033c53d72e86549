/*
 * Runs the vlface command line. runCli parses the global options and the subcommand registered
 * through allCliCommands, turns the -t values into checked, deduplicated addresses, and passes the
 * chosen command's plan to runPlan. A standalone plan runs once, and its return value is the exit
 * status. Otherwise runOnTerminals works on every terminal, and each outcome is printed through
 * resultLine as it arrives, either as text or as one JSON object. Parse and input errors give
 * status 2, and a failed terminal gives 1.
 */
#include "CliCommands.h"
#include "OrderedJson.h"
#include "PlainText.h"
#include "TerminalAddress.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <ostream>

using Json = nlohmann::ordered_json;

std::string resultLine(const QString& terminal, const TerminalOutcome& o, bool json)
{
    // ordered_json keeps insertion order, so every JSON line lists terminal, ok, code, error and
    // data in that order.
    if (json) {
        Json j;
        j["terminal"] = terminal.toStdString();
        j["ok"] = o.ok;
        j["code"] = o.code.toStdString();
        j["error"] = o.error.toStdString();
        // Empty data becomes null. Data marked as JSON is embedded as a value when it parses;
        // otherwise it is kept as a string, like any other data.
        if (o.data.isEmpty())
            j["data"] = nullptr;  // no data in the answer, JSON or not
        else if (std::optional<Json> data = o.dataIsJson ? readOrderedJson(o.data.toStdString()) : std::nullopt)
            j["data"] = *std::move(data);
        else
            j["data"] = o.data.toStdString();
        // Non-ASCII text stays as written (ensure_ascii false), and invalid UTF-8 is replaced
        // instead of making dump throw.
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Every text here may come from the terminal or the user: each is kept to its one line.
    QString line = singleLine(terminal);
    if (o.ok) {
        line += QStringLiteral(" ok");
        QString data = o.data;
        // Data that parses is written out again compactly, with non-ASCII kept as is. Text that
        // does not parse is printed as it came.
        if (o.dataIsJson) {
            // Records write pure ASCII; a person reads names better as they are.
            if (const std::optional<Json> j = readOrderedJson(data.toStdString()))
                data = QString::fromStdString(j->dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        if (data.startsWith(QLatin1Char('\n'))) {
            // A block of lines below the result line (a pretty-printed record): each line is
            // still only one.
            QStringList lines = data.split(QLatin1Char('\n'));
            for (QString& l : lines)
                l = singleLine(l);
            // The first part of the split is empty because the data starts with a line break, so
            // the block begins on the line after "ADDR ok".
            line += lines.join(QLatin1Char('\n'));
        } else if (!data.isEmpty()) {
            line += QLatin1Char(' ') + singleLine(data);
        }
    } else {
        // A failure with neither a code nor a text is just "ADDR error".
        line += QStringLiteral(" error");
        if (!o.code.isEmpty())
            line += QLatin1Char(' ') + singleLine(o.code);
        if (!o.error.isEmpty())
            line += QLatin1Char(' ') + singleLine(o.error);
    }
    return line.toStdString();
}

QString terminalKey(const QString& address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? address : address.left(colon);
    // Only the first colon splits the address, so any second colon lands in the port and fails the
    // digit check.
    QString port = QString::number(vldefaults::terminalPort);
    if (colon >= 0) {
        port = address.mid(colon + 1);
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}\\z"));
        if (!digits.match(port).hasMatch() || port.toInt() < 1 || port.toInt() > 65535)
            return {};
        // Converting the port to a number drops leading zeros, so "0080" and "80" give the same
        // key.
        port = QString::number(port.toInt());
    }
    static const QRegularExpression dotted(QStringLiteral("^[0-9.]+\\z"));
    // Text made only of digits and dots is always treated as IPv4 and never as a host name.
    if (dotted.match(host).hasMatch()) {
        const QStringList octets = host.split(QLatin1Char('.'));
        if (octets.size() != 4)
            return {};
        // A leading zero makes the system's resolver read the octet as octal ("010" is 8):
        // refused rather than sent to another terminal than the one meant. All zeros are 0.
        static const QRegularExpression octet(QStringLiteral("^([1-9][0-9]{0,2}|0{1,3})\\z"));
        for (const QString& o : octets)
            if (!octet.match(o).hasMatch() || o.toInt() > 255)
                return {};
    } else {
        static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?\\z"));
        // A name longer than 253 characters is refused. Each label must be 1 to 63 characters and
        // start and end with a letter, digit or underscore.
        if (host.isEmpty() || host.size() > 253)
            return {};
        const QStringList labels = host.split(QLatin1Char('.'));
        for (const QString& l : labels)
            if (!label.match(l).hasMatch())
                return {};
        // Up to four parts each written as a C number ("0x7f.0.0.1", "0x7f000001") are no
        // name: the system's resolver reads them as the address 127.0.0.1. Refused like a
        // leading zero, rather than reaching a terminal the text does not show.
        static const QRegularExpression cNumber(QStringLiteral("^(0[xX][0-9A-Fa-f]*|[0-9]+)\\z"));
        // Refused only when every part is a C number, so "0x7f.1" is refused but "a.0x7f" passes.
        if (labels.size() <= 4 && std::all_of(labels.begin(), labels.end(), [](const QString& l) {
                return cNumber.match(l).hasMatch();
            }))
            return {};
    }
    // Case is ignored for host names, so "Term-1" and "term-1" share a key. The spelling as given
    // is still the one used.
    return host.toLower() + QLatin1Char(':') + port;
}

namespace {

// CLI11 already splits -t values at commas. Blanks are trimmed here, and empty parts such as those
// in "a,,b" are skipped.
QStringList splitTerminals(const std::vector<std::string>& given)
{
    QStringList list;
    for (const std::string& g : given)
        for (const QString& part : QString::fromStdString(g).split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty())
                list << part.trimmed();
    return list;
}

// The terminals as given, checked, each worked on once (the first spelling is kept).
QStringList checkedTerminals(const QStringList& given)
{
    QStringList terminals;
    QSet<QString> seen;
    for (const QString& address : given) {
        const QString key = terminalKey(address);
        if (key.isEmpty())
            throw CliInputError(QStringLiteral("-t %1: not a terminal address (an IPv4 address or host name, optionally "
                                               "with :PORT from 1 to 65535)")
                                    .arg(address));
        if (!seen.contains(key)) {
            seen.insert(key);
            terminals << address;
        }
    }
    return terminals;
}

int runPlan(const CliPlan& plan, const CliGlobal& global, CliIo& io)
{
    // A standalone command runs before the terminal check, so it checks for terminals itself if it
    // needs them.
    if (plan.standalone)
        return plan.standalone(global, io);
    if (global.terminals.isEmpty())
        throw CliInputError(QStringLiteral("no terminal given: use -t ADDR (repeatable or comma-separated)"));
    // The lock keeps result lines from concurrent callbacks from interleaving on out.
    std::mutex printing;
    const std::vector<TerminalOutcome> outcomes = runOnTerminals(
        global, plan.perTerminal, io.err, [&](int i, const TerminalOutcome& o) {
            std::lock_guard lock(printing);
            io.out << resultLine(global.terminals[i], o, global.json) << std::endl;
        });
    if (plan.summary) {
        const QString summary = plan.summary(outcomes);
        if (!summary.isEmpty())
            io.out << summary.toStdString() << std::endl;
    }
    // The summary is printed first, then the status is 1 if any terminal failed.
    for (const TerminalOutcome& o : outcomes)
        if (!o.ok)
            return 1;
    return 0;
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CLI::App app{"vlface: commands for face-recognition terminals, on one or many at once"};
    app.name("vlface");
    app.require_subcommand(1);
    // Global options such as -t may also follow the subcommand name.
    app.fallthrough();

    CliGlobal global;
    std::vector<std::string> terminals;
    // The password is parsed into a std::string and copied into global.pass only after parsing
    // succeeds.
    std::string pass = global.pass.toStdString();
    app.add_option("-t,--terminal", terminals, "terminal address ADDR or ADDR:PORT; repeat or separate by commas")
        ->delimiter(',');
    app.add_option("-p,--pass", pass, "interface password")->capture_default_str();
    app.add_option("--timeout", global.timeoutMs, "connect and read timeout in milliseconds")
        ->check(CLI::Range(1, 600000))
        ->capture_default_str();
    app.add_option("-j,--jobs", global.jobs, "terminals worked on at once")->check(CLI::Range(1, 1024))->capture_default_str();
    app.add_flag("--json", global.json, "one JSON object per terminal");

    const CliCommands commands = allCliCommands();
    // Each planner is kept beside its subcommand's App, so the one that was parsed can be found
    // afterwards.
    std::vector<std::pair<CLI::App*, std::function<CliPlan(const CliGlobal&)>>> planners;
    for (const CliCommand& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.description);
        planners.emplace_back(sub, c.setup(*sub));
    }

    // args[0], the program name, is dropped. An empty args gives an empty range instead of one
    // that starts past its end.
    std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last-first
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error message. A status of 0 (help or version) is
        // kept, and every other parse failure becomes 2.
        const int status = app.exit(e, out, err);
        return status == 0 ? 0 : 2;
    }
    global.pass = QString::fromStdString(pass);

    CliIo io{out, err};
    try {
        global.terminals = checkedTerminals(splitTerminals(terminals));
        // require_subcommand(1) means a successful parse names exactly one subcommand, so the
        // first one parsed is the command.
        for (const auto& [sub, planner] : planners)
            if (sub->parsed())
                return runPlan(planner(global), global, io);
    } catch (const CliInputError& e) {
        err << app.get_name() << ": " << singleLine(QString::fromStdString(e.what())).toStdString() << std::endl;
        return 2;
    }
    // Reached only when no subcommand reports parsed().
    return 2;
}
