// vlface discover: the face terminals that the access-control server knows, each with the name
// of its access point; with --info each found terminal is also asked for its device information.
#include "CliCommands.h"
#include "CliInput.h"
#include "Discovery.h"
#include "PlainText.h"
#include "VlFaceDriver.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <ostream>

namespace {

using Json = nlohmann::ordered_json;

struct DiscoverOptions {
    std::string server;
    std::string login;
    std::string password;
    bool info = false;
};

// Tabs, line breaks and other control characters from the server would split the line or
// the columns: they are written as escapes.
QString cell(const QString& text) { return singleLine(text); }

int runDiscover(const DiscoverOptions& o, const CliGlobal& global, CliIo& io)
{
    QStringList ips;
    TDriverInfoList found;
    QString error;
    serverlink::DiscoveryOptions options;
    options.error = &error;
    if (!serverlink::GetIpFromServerVl(QString::fromStdString(o.server), QString::fromStdString(o.login),
                                       QString::fromStdString(o.password), ips, found, options)) {
        io.err << "vlface discover: " << QStringLiteral("Ошибка подключения к серверу ВЛ").toStdString() << ": "
               << singleLine(error).toStdString() << std::endl;
        return 1;
    }

    std::vector<TerminalOutcome> outcomes(size_t(found.size()));
    if (o.info && !found.isEmpty()) {
        // Terminals are asked as the main window's button asks them, but their records are
        // left alone: finding a terminal must not change it.
        CliGlobal terminals = global;
        terminals.terminals.clear();
        for (const TDriverInfo& d : std::as_const(found))
            terminals.terminals << d.ip;
        outcomes = runOnTerminals(terminals, [json = global.json](TVlFaceDriver& d) { return deviceInfoOutcome(d, json); }, io.err);
    }

    int status = 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const TDriverInfo& d = found[i];
        const TerminalOutcome& outcome = outcomes[size_t(i)];
        if (o.info && !outcome.ok)
            status = 1;
        if (global.json) {
            Json j;
            j["terminal"] = d.ip.toStdString();
            j["accessPoint"] = d.contrname.toStdString();
            if (o.info) {
                // The members and data of a terminal's result line, as `info --json` gives them.
                const Json result = Json::parse(resultLine(d.ip, outcome, true), nullptr, false);
                for (const char* member : {"ok", "code", "error", "data"})
                    j[member] = result.value(member, Json());
            }
            io.out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
            continue;
        }
        QString line = cell(d.ip) + QLatin1Char('\t') + cell(d.contrname);
        if (o.info) {
            const std::string result = resultLine(QString(), outcome, false);
            line += QLatin1Char('\t') + cell(QString::fromStdString(result).trimmed());
        }
        io.out << line.toStdString() << std::endl;
    }
    if (!global.json)
        io.err << found.size() << " terminal(s) found" << std::endl;
    return status;
}

}  // namespace

void addDiscoverCommand(CliCommands& commands)
{
    commands.push_back(
        {"discover", "list the face terminals that the access-control server knows, with their access points",
         [](CLI::App& sub) {
             auto options = std::make_shared<DiscoverOptions>();
             sub.add_option("--server", options->server, "the access-control server: ADDR or ADDR:PORT")->required();
             sub.add_option("--login", options->login, "server login")->required();
             sub.add_option("--password", options->password, "server password");
             sub.add_flag("--info", options->info, "also ask each found terminal for its device information (uses -p, --timeout, -j)");
             return standalonePlan([options](const CliGlobal& global, CliIo& io) { return runDiscover(*options, global, io); });
         }});
}
