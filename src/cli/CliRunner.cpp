#include "CliCommands.h"

#include "VlFaceDriver.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

using Json = nlohmann::ordered_json;

TerminalOutcome outcomeOf(TVlFaceDriver& driver, bool ok, const QString& data, bool dataIsJson)
{
    TerminalOutcome o;
    o.ok = ok;
    o.code = driver.LastErrCode();
    if (!o.code.isEmpty())
        o.error = driver.GetErrStr(o.code);
    else if (!ok)
        o.error = QStringLiteral("Failed");
    if (ok) {
        o.data = data;
        o.dataIsJson = dataIsJson;
    }
    o.tried = 1;
    o.done = ok ? 1 : 0;
    return o;
}

std::vector<TerminalOutcome> runOnTerminals(const CliGlobal& global, const TerminalAction& action, std::ostream& err,
                                            const std::function<void(int, const TerminalOutcome&)>& onResult)
{
    const int count = int(global.terminals.size());
    std::vector<std::optional<TerminalOutcome>> results(static_cast<size_t>(count));
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next{0};

    // Each worker owns its client: a client is never shared between threads.
    const auto worker = [&] {
        TVlFaceDriver driver(global.timeoutMs);
        driver.SetOnLog([&](TFdObj, const QString& line) {
            std::lock_guard lock(mutex);
            err << line.toStdString() << std::endl;
        });
        for (int i = next++; i < count; i = next++) {
            driver.SetDrviverIp(global.terminals[i]);
            driver.SetDrviverPass(global.pass);
            driver.SetLastErrCode(QString());
            driver.SetLastPersonName(QString());
            driver.SetCheckPhoto(false);
            TerminalOutcome outcome;
            try {
                outcome = action(driver);
            } catch (const std::exception& e) {
                // A record that cannot take the terminal's answer.
                outcome = TerminalOutcome{};
                outcome.error = QString::fromStdString(e.what());
                outcome.tried = 1;
            }
            {
                std::lock_guard lock(mutex);
                results[size_t(i)] = std::move(outcome);
            }
            finished.notify_all();
        }
    };

    const int workers = std::max(1, std::min(global.jobs, count));
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(worker);

    // Hand results on in the given order as soon as each one and those before it are in.
    for (int i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return results[size_t(i)].has_value(); });
        const TerminalOutcome outcome = *results[size_t(i)];
        lock.unlock();
        if (onResult)
            onResult(i, outcome);
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<TerminalOutcome> out;
    out.reserve(size_t(count));
    for (auto& r : results)
        out.push_back(std::move(*r));
    return out;
}

std::string resultLine(const QString& terminal, const TerminalOutcome& o, bool json)
{
    if (json) {
        Json j;
        j["terminal"] = terminal.toStdString();
        j["ok"] = o.ok;
        j["code"] = o.code.toStdString();
        j["error"] = o.error.toStdString();
        if (o.data.isEmpty())
            j["data"] = nullptr;  // no data in the answer, JSON or not
        else if (o.dataIsJson)
            j["data"] = Json::parse(o.data.toStdString(), nullptr, false);
        else
            j["data"] = o.data.toStdString();
        if (j["data"].is_discarded())
            j["data"] = o.data.toStdString();
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    QString line = terminal;
    if (o.ok) {
        line += QStringLiteral(" ok");
        QString data = o.data;
        if (o.dataIsJson) {
            // Records write pure ASCII; a person reads names better as they are.
            const Json j = Json::parse(data.toStdString(), nullptr, false);
            if (!j.is_discarded())
                data = QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        if (!data.isEmpty())
            line += (data.startsWith(QLatin1Char('\n')) ? QString() : QStringLiteral(" ")) + data;
    } else {
        line += QStringLiteral(" error");
        if (!o.code.isEmpty())
            line += QLatin1Char(' ') + o.code;
        if (!o.error.isEmpty())
            line += QLatin1Char(' ') + o.error;
    }
    return line.toStdString();
}

namespace {

QStringList splitTerminals(const std::vector<std::string>& given)
{
    QStringList list;
    for (const std::string& g : given)
        for (const QString& part : QString::fromStdString(g).split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty())
                list << part.trimmed();
    return list;
}

int runPlan(const CliPlan& plan, const CliGlobal& global, CliIo& io)
{
    if (plan.standalone)
        return plan.standalone(global, io);
    if (global.terminals.isEmpty())
        throw CliInputError(QStringLiteral("no terminal given: use -t ADDR (repeatable or comma-separated)"));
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
    app.fallthrough();

    CliGlobal global;
    std::vector<std::string> terminals;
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
    std::vector<std::pair<CLI::App*, std::function<CliPlan(const CliGlobal&)>>> planners;
    for (const CliCommand& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.description);
        planners.emplace_back(sub, c.setup(*sub));
    }

    std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last-first
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return status == 0 ? 0 : 2;
    }
    global.terminals = splitTerminals(terminals);
    global.pass = QString::fromStdString(pass);

    CliIo io{out, err};
    try {
        for (const auto& [sub, planner] : planners)
            if (sub->parsed())
                return runPlan(planner(global), global, io);
    } catch (const CliInputError& e) {
        err << app.get_name() << ": " << e.what() << std::endl;
        return 2;
    }
    return 2;
}
