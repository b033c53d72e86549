// vlface serve and vlface upgrade: the workstation's callback and firmware server on the
// command line. serve shows what terminals send, one JSON line per callback on standard
// output; upgrade serves a firmware file, tells the terminals to fetch it and waits until
// they have. Progress and diagnostics go to standard error.
#include "CliCommands.h"
#include "PlainText.h"

#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// Ctrl-C or a kill ends the wait (and the command) cleanly while the guard lives.
class InterruptGuard {
public:
    InterruptGuard()
    {
        interrupted = 0;
        m_int = std::signal(SIGINT, onInterrupt);
        m_term = std::signal(SIGTERM, onInterrupt);
    }
    ~InterruptGuard()
    {
        std::signal(SIGINT, m_int);
        std::signal(SIGTERM, m_term);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*m_int)(int);
    void (*m_term)(int);
};

// The signal handler can only set a flag, so waits look at it this often.
constexpr auto kPoll = std::chrono::milliseconds(100);

struct ListenOptions {
    std::string bind = "0.0.0.0";
    int port = 8091;
};

void addListenOptions(CLI::App& sub, ListenOptions& o)
{
    sub.add_option("--port", o.port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535))->capture_default_str();
    sub.add_option("--bind", o.bind, "local address to listen on")->capture_default_str();
}

void checkBind(const ListenOptions& o, const char* command)
{
    if (QHostAddress(q(o.bind)).isNull())
        throw CliInputError(QStringLiteral("%1: --bind expects an IP address, not \"%2\"").arg(QLatin1String(command), q(o.bind)));
}

// Whether something else listens on the address and port: a second listener there is refused
// as in use. Asked only after our own server failed, to tell the user what to do about it.
bool portTaken(const ListenOptions& o)
{
    if (o.port == 0)
        return false;
    QTcpServer probe;
    if (probe.listen(QHostAddress(q(o.bind)), quint16(o.port)))
        return false;
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}

// A server that does not listen is an error, never a silent "running". `options` brings the
// procedures, attached before the first request can arrive.
std::unique_ptr<TVlFaceDriverHttpServer> startServer(const ListenOptions& o, TVlFaceDriverHttpServer::Options options,
                                                     const char* command, CliIo& io)
{
    options.address = q(o.bind);
    options.port = quint16(o.port);
    QString failure;
    auto server = std::make_unique<TVlFaceDriverHttpServer>(options, [&failure](TFdObj, const QString& m) { failure = m; });
    server->SetOnLog({});
    if (!server->IsListening()) {
        io.err << "vlface " << command << ": cannot listen on " << o.bind << ':' << o.port << ": ";
        if (portTaken(o))
            io.err << "the port is taken by another program (a vlface serve or upgrade still running?); choose "
                      "another with --port N, or --port 0 for any free one";
        else
            io.err << (failure.isEmpty() ? std::string("unknown error") : singleLine(failure).toStdString());
        io.err << std::endl;
        return nullptr;
    }
    return server;
}

QString existingFile(const std::string& path, const char* command)
{
    const QFileInfo info(q(path));
    if (!info.isFile())
        throw CliInputError(QStringLiteral("%1: no such file: %2").arg(QLatin1String(command), q(path)));
    if (!info.isReadable())
        throw CliInputError(QStringLiteral("%1: cannot read file: %2").arg(QLatin1String(command), q(path)));
    return info.absoluteFilePath();
}

Json lines(const QStringList& list)
{
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(s.toStdString());
    return a;
}

// A whole number from 0 up, refused in a few words (CLI11's own range check prints the
// largest double in full).
CLI::Validator countOption()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}\\z"));
            if (digits.match(q(text)).hasMatch())
                return {};
            return "expects a whole number from 0 up, not " + text;
        },
        "COUNT");
}

// Seconds from 0 to `most`; NaN and infinities are no number of seconds (every comparison
// with NaN is false, so a plain range check lets it through).
CLI::Validator secondsOption(double most)
{
    return CLI::Validator(
        [most](std::string& text) -> std::string {
            bool ok = false;
            const double v = q(text).toDouble(&ok);
            if (ok && std::isfinite(v) && v >= 0 && v <= most)
                return {};
            return "expects seconds from 0 to " + QString::number(most, 'f', 0).toStdString() + ", not " + text;
        },
        "SECONDS");
}

// --- serve ---

struct ServeOptions {
    ListenOptions listen;
    std::string firmware;
    int maxCallbacks = 0;
    double duration = 0;
};

std::string callbackLine(TFdCallBackType type, const QString& ip, const QStringList& data, const QStringList& body)
{
    Json j;
    j["kind"] = callBackTypeName(type).toStdString();
    j["ip"] = ip.toStdString();
    j["data"] = lines(data);
    j["body"] = lines(body);
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int runServe(const ServeOptions& o, CliIo& io)
{
    checkBind(o.listen, "serve");
    const QString firmware = o.firmware.empty() ? QString() : existingFile(o.firmware, "serve");

    InterruptGuard guard;
    std::mutex mutex;  // one printer at a time: callbacks arrive on the server's threads
    std::condition_variable printedOne;
    int printed = 0;

    TVlFaceDriverHttpServer::Options options;
    options.onCallBack = [&](TFdCallBackType type, const QString& ip, const QStringList& data, const QStringList& body) {
        const std::string line = callbackLine(type, ip, data, body);
        std::lock_guard lock(mutex);
        if (o.maxCallbacks > 0 && printed >= o.maxCallbacks)
            return;
        io.out << line << std::endl;
        ++printed;
        printedOne.notify_all();
    };
    options.onFirmwareSent = [&](const QString& ip, qint64 bytes) {
        std::lock_guard lock(mutex);
        io.err << "vlface serve: " << singleLine(ip).toStdString() << " fetched the firmware, " << bytes << " bytes" << std::endl;
    };
    auto server = startServer(o.listen, options, "serve", io);
    if (!server)
        return 1;
    server->SetFw(firmware);
    {
        std::lock_guard lock(mutex);
        io.err << "vlface serve: listening on " << o.listen.bind << ':' << server->Port();
        if (!firmware.isEmpty())
            io.err << ", firmware " << singleLine(firmware).toStdString();
        io.err << std::endl;
    }

    const std::optional<Clock::time_point> deadline =
        o.duration > 0 ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration)))
                       : std::nullopt;
    {
        std::unique_lock lock(mutex);
        while (!interrupted && !(o.maxCallbacks > 0 && printed >= o.maxCallbacks) && !(deadline && Clock::now() >= *deadline))
            printedOne.wait_for(lock, kPoll);
    }
    // Waits for requests still running, so no callback outlives what it prints to.
    server.reset();
    return 0;
}

// --- upgrade ---

struct UpgradeOptions {
    ListenOptions listen;
    std::string file;
    std::string host;
    int waitSeconds = 300;
};

struct Fetch {
    QString ip;
    qint64 bytes = 0;
};

// Which complete download each accepted terminal gets. On a LAN a terminal fetches from its
// own address, so a download from that address is its own. A terminal behind NAT, or a
// simulated one that connects from another loopback address, cannot be told apart by address:
// downloads from an address that is no accepted terminal's are counted for the terminals
// still waiting, in the given order.
struct Assignment {
    int fetch = -1;  // index into the downloads, -1: none yet
    bool byAddress = false;
};

std::vector<Assignment> assignFetches(const QStringList& hosts, const std::vector<bool>& accepted, const std::vector<Fetch>& fetches)
{
    const auto isHost = [](const QString& ip, const QString& host) { return QHostAddress(ip).isEqual(QHostAddress(host)); };
    std::vector<Assignment> result(size_t(hosts.size()));
    std::vector<bool> used(fetches.size(), false);
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        if (!accepted[size_t(i)])
            continue;
        for (size_t f = 0; f < fetches.size(); ++f)
            if (!used[f] && isHost(fetches[f].ip, hosts[i])) {
                result[size_t(i)] = {int(f), true};
                used[f] = true;
                break;
            }
    }
    const auto fromStranger = [&](const Fetch& f) {
        for (qsizetype i = 0; i < hosts.size(); ++i)
            if (accepted[size_t(i)] && isHost(f.ip, hosts[i]))
                return false;
        return true;
    };
    size_t next = 0;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        if (!accepted[size_t(i)] || result[size_t(i)].fetch >= 0)
            continue;
        while (next < fetches.size() && (used[next] || !fromStranger(fetches[next])))
            ++next;
        if (next == fetches.size())
            break;
        result[size_t(i)] = {int(next), false};
        used[next] = true;
    }
    return result;
}

void checkHost(const std::string& host)
{
    // It becomes the host part of the address the terminal fetches from.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?\\z"));
    const QHostAddress address(q(host));
    const bool ipv4 = !address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (!ipv4 && (!address.isNull() || !name.match(q(host)).hasMatch()))
        throw CliInputError(QStringLiteral("upgrade: --host expects this computer's IPv4 address or name, not \"%1\"").arg(q(host)));
}

int runUpgrade(const UpgradeOptions& o, const CliGlobal& global, CliIo& io)
{
    if (global.terminals.isEmpty())
        throw CliInputError(QStringLiteral("no terminal given: use -t ADDR (repeatable or comma-separated)"));
    const QString path = existingFile(o.file, "upgrade");
    checkHost(o.host);
    checkBind(o.listen, "upgrade");

    InterruptGuard guard;
    std::mutex mutex;
    std::condition_variable fetched;
    std::vector<Fetch> fetches;

    TVlFaceDriverHttpServer::Options options;
    // A quick terminal may finish its download before its command is answered.
    options.onFirmwareSent = [&](const QString& ip, qint64 bytes) {
        std::lock_guard lock(mutex);
        fetches.push_back({ip, bytes});
        io.err << "vlface upgrade: " << singleLine(ip).toStdString() << " fetched " << bytes << " bytes" << std::endl;
        fetched.notify_all();
    };
    auto server = startServer(o.listen, options, "upgrade", io);
    if (!server)
        return 1;
    server->SetFw(path);
    const quint16 port = server->Port();
    {
        std::lock_guard lock(mutex);
        io.err << "vlface upgrade: serving " << singleLine(path).toStdString() << " (" << QFileInfo(path).size() << " bytes) on "
               << o.listen.bind << ':' << port << std::endl;
    }

    // The server ignores the name in the address; the client encodes it into the URL.
    const QString name = QFileInfo(path).fileName();
    const QString host = q(o.host);
    const std::vector<TerminalOutcome> sent = runOnTerminals(
        global, [&](TVlFaceDriver& d) { return outcomeOf(d, d.DeviceUpgrade(name, host, port)); }, io.err);

    QStringList hosts;
    std::vector<bool> accepted;
    for (qsizetype i = 0; i < global.terminals.size(); ++i) {
        hosts << QUrl(QStringLiteral("http://") + global.terminals[i]).host();
        accepted.push_back(sent[size_t(i)].ok);
    }
    const auto allFetched = [&](const std::vector<Assignment>& a) {
        for (size_t i = 0; i < a.size(); ++i)
            if (accepted[i] && a[i].fetch < 0)
                return false;
        return true;
    };

    const auto deadline = Clock::now() + std::chrono::seconds(o.waitSeconds);
    std::vector<Assignment> assigned;
    std::vector<Fetch> seen;
    {
        std::unique_lock lock(mutex);
        for (;;) {
            assigned = assignFetches(hosts, accepted, fetches);
            if (allFetched(assigned) || interrupted || Clock::now() >= deadline)
                break;
            fetched.wait_until(lock, std::min(deadline, Clock::now() + kPoll));
        }
        seen = fetches;
    }
    server.reset();

    int status = 0;
    for (qsizetype i = 0; i < global.terminals.size(); ++i) {
        TerminalOutcome outcome = sent[size_t(i)];
        const Assignment& a = assigned[size_t(i)];
        if (outcome.ok && a.fetch >= 0) {
            const Fetch& f = seen[size_t(a.fetch)];
            if (global.json) {
                Json data;
                data["fetchedBytes"] = f.bytes;
                data["from"] = f.ip.toStdString();
                data["byAddress"] = a.byAddress;  // false: counted from a download by another address
                outcome.data = QString::fromStdString(data.dump(-1, ' ', false, Json::error_handler_t::replace));
                outcome.dataIsJson = true;
            } else {
                outcome.data = a.byAddress ? QStringLiteral("fetched %1 bytes").arg(f.bytes)
                                           : QStringLiteral("fetched %1 bytes, counted from a download by %2").arg(f.bytes).arg(f.ip);
            }
        } else if (outcome.ok) {
            outcome.ok = false;
            outcome.error = interrupted ? QStringLiteral("not fetched: interrupted")
                                        : QStringLiteral("not fetched within %1 s").arg(o.waitSeconds);
        }
        if (!outcome.ok)
            status = interrupted ? 130 : 1;
        io.out << resultLine(global.terminals[i], outcome, global.json) << std::endl;
    }
    return status;
}

}  // namespace

void addServeCommands(CliCommands& commands)
{
    commands.push_back({"serve", "receive the terminals' callbacks and print each as one JSON line, until interrupted",
                        [](CLI::App& sub) {
                            auto o = std::make_shared<ServeOptions>();
                            addListenOptions(sub, o->listen);
                            sub.add_option("--firmware", o->firmware, "firmware file served under /GetFw/");
                            sub.add_option("--max-callbacks", o->maxCallbacks, "stop after this many callbacks (0: no limit)")
                                ->check(countOption());
                            sub.add_option("--duration", o->duration, "stop after this many seconds (0: no limit)")
                                ->check(secondsOption(1.0e7));
                            return standalonePlan([o](const CliGlobal&, CliIo& io) { return runServe(*o, io); });
                        }});
    commands.push_back({"upgrade", "serve a firmware file, tell the terminals to fetch it and wait until they have",
                        [](CLI::App& sub) {
                            auto o = std::make_shared<UpgradeOptions>();
                            sub.add_option("FILE", o->file, "firmware file")->required();
                            sub.add_option("--host", o->host, "this computer's address as the terminals reach it")->required();
                            addListenOptions(sub, o->listen);
                            sub.add_option("--wait", o->waitSeconds, "longest wait for the downloads, in seconds")
                                ->check(CLI::Range(1, 86400))
                                ->capture_default_str();
                            return standalonePlan([o](const CliGlobal& global, CliIo& io) { return runUpgrade(*o, global, io); });
                        }});
}
