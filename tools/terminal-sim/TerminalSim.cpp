#include "TerminalSim.h"

#include "SimForm.h"
#include "SimHandlers.h"
#include "SimOutbound.h"
#include "SimReply.h"
#include "SimState.h"

#include "CommandTable.h"
#include "HardenedHttpServer.h"
#include "Platform.h"

#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace vlsim;

namespace {

using Request = HardenedHttpServer::Request;
using Response = HardenedHttpServer::Response;

void setBody(Response& res, std::string body, const char* contentType)
{
    res.body = std::move(body);
    res.headers.emplace_back("Content-Type", contentType);
}

// The faults as POST /sim/faults gives them; nothing when the body is not such an object.
std::optional<SimFaults> faultsFromJson(const std::string& body)
{
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    try {
        SimFaults f;
        f.delayMs = j.value("delayMs", 0);
        f.hang = j.value("hang", false);
        f.status = j.value("status", 0);
        f.body = QString::fromStdString(j.value("body", std::string()));
        f.closeMidAnswer = j.value("closeMidAnswer", false);
        return f;
    } catch (const Json::exception&) {
        return std::nullopt;  // a member of the wrong type
    }
}

}  // namespace

// Serving: the simulator's own paths, the faults, and each command through the password
// and method checks to its handler. Connections are read by the hardened server's event
// thread; the answers are worked out on handler threads of their own, which a delay or a
// hang may hold (as many as Options::threads) without holding up reading or writing.
struct TerminalSim::Impl {
    explicit Impl(const Options& options) : state(options), handlers(installHandlers(state, outbound)) {}

    std::unique_ptr<HardenedHttpServer> server;
    quint16 boundPort = 0;
    CommandHook hook;
    SimOutbound outbound;  // firmware fetches, heartbeats and events it sends itself

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    SimFaults faults;
    SimState state;       // guarded by `mutex`
    HandlerMap handlers;  // run under `mutex`

    void answer(TerminalSim& sim, const Request& req, Response& res);
    void serve(const Request& req, Response& res);
};

TerminalSim::TerminalSim(Options options) : d(std::make_unique<Impl>(options)) {}

TerminalSim::~TerminalSim() { stop(); }

void TerminalSim::Impl::answer(TerminalSim& sim, const Request& req, Response& res)
{
    const std::string target = req.target.substr(0, req.target.find('?'));
    const QString path = QUrl::fromPercentEncoding(QByteArray::fromStdString(target));
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && path == QLatin1String("/sim/state")) {
        setBody(res, sim.stateJson().toStdString(), "application/json");
    } else if (req.method == "POST" && path == QLatin1String("/sim/faults")) {
        const std::optional<SimFaults> f = faultsFromJson(req.body);
        if (!f) {
            res.status = 400;
            return;
        }
        sim.setFaults(*f);
        setBody(res, "{}", "application/json");
    } else if (req.method == "POST" && path == QLatin1String("/sim/event")) {
        QString error;
        if (!sim.postEvent(QByteArray::fromStdString(req.body), &error)) {
            res.status = 409;
            setBody(res, error.toStdString(), "text/plain");
        }
    } else if (get || req.method == "POST" || req.method == "PUT") {
        serve(req, res);
    } else {
        res.status = 404;  // like the terminal's own server for a method it has no route for
    }
}

void TerminalSim::Impl::serve(const Request& req, Response& res)
{
    SimFaults f;
    {
        std::unique_lock lock(mutex);
        f = faults;
        if (f.hang) {
            // Hold the connection without a word until told otherwise or stopped.
            wake.wait(lock, [&] { return stopping || !faults.hang; });
            res.noAnswer = true;
            return;
        }
    }
    if (f.delayMs > 0) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(f.delayMs), [&] { return stopping; });
    }
    if (f.status != 0) {
        res.status = f.status;
        setBody(res, f.body.toStdString(), "text/plain; charset=utf-8");
        return;
    }

    const size_t q = req.target.find('?');
    const std::string target = req.target.substr(0, q);
    const QString path = QString::fromStdString(target);
    const std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const Form form = parseForm(req.method == "GET" || req.method == "HEAD" ? query : req.body);

    std::string answer;
    bool succeeded = false;
    CommandHook hookCopy;
    {
        std::lock_guard lock(mutex);
        ++state.commands;
        auto it = handlers.find(path);
        const TVlCommandRow* row = findCommandByPath(path);
        if (it == handlers.end() || !row) {
            res.status = 404;
            setBody(res, "The resource [" + target + "] does not exist", "text/plain");
            return;
        }
        Reply reply;
        if (!form.has(QStringLiteral("pass")))
            reply = refuse("LAN_EXP-1002");
        else if (form.value(QStringLiteral("pass")) != state.pass)
            reply = refuse("LAN_EXP-1001");
        else if (std8(methodName(row->method)) != req.method)
            reply = refuse("LAN_EXP-1006");
        else
            reply = it->second(form);
        succeeded = reply.success;
        answer = envelope(reply);
        hookCopy = hook;
    }
    if (succeeded && hookCopy)
        hookCopy(path, form.fields);

    // A whole answer is announced; with the fault only its first half arrives.
    res.cutAfterHalf = f.closeMidAnswer;
    setBody(res, std::move(answer), "application/json");
}

bool TerminalSim::start(QString* error)
{
    Impl& s = *d;
    platform::ignoreBrokenPipe();  // a client that hangs up mid-answer must not end the simulator
    s.outbound.setSourceAddress(s.state.options.address);
    {
        std::lock_guard lock(s.mutex);
        s.stopping = false;
    }
    HardenedHttpServer::Limits limits;
    limits.ioThreads = 1;
    limits.workerThreads = 1;  // nothing is attached to the answers
    limits.handlerThreads = std::max(1, s.state.options.threads);
    limits.readTimeoutMs = 30000;
    limits.requestDeadlineMs = 120000;
    limits.writeTimeoutMs = 30000;
    limits.maxHeadBytes = 64 * 1024;
    limits.maxBodyBytes = 64 * 1024 * 1024;
    // A new server each time: a stopped one does not start again.
    s.server = std::make_unique<HardenedHttpServer>(limits, "text/plain", nullptr,
                                                    [this](const Request& req, Response& res) { d->answer(*this, req, res); });
    QString bindError;
    if (!s.server->listen(s.state.options.address, s.state.options.port, bindError)) {
        s.server.reset();
        if (error)
            *error = bindError;
        return false;
    }
    s.boundPort = s.server->port();
    return true;
}

void TerminalSim::stop()
{
    Impl& s = *d;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    // Held requests give up first: the server waits for its handlers.
    s.wake.notify_all();
    s.outbound.stop();
    if (s.server)
        s.server->stop();
}

QString TerminalSim::address() const { return d->state.options.address; }
quint16 TerminalSim::port() const { return d->boundPort; }
QString TerminalSim::hostPort() const { return d->state.options.address + QLatin1Char(':') + QString::number(d->boundPort); }

void TerminalSim::setFaults(const SimFaults& faults)
{
    {
        std::lock_guard lock(d->mutex);
        d->faults = faults;
    }
    d->wake.notify_all();
}

SimFaults TerminalSim::faults() const
{
    std::lock_guard lock(d->mutex);
    return d->faults;
}

QString TerminalSim::password() const
{
    std::lock_guard lock(d->mutex);
    return d->state.pass;
}

void TerminalSim::setCommandHook(CommandHook hook)
{
    std::lock_guard lock(d->mutex);
    d->hook = std::move(hook);
}

QString TerminalSim::stateJson() const
{
    std::lock_guard lock(d->mutex);
    return QString::fromStdString(dumpJson(d->state.json(d->boundPort, d->outbound)));
}

void TerminalSim::startHeartbeat(int seconds)
{
    d->outbound.startHeartbeat(
        seconds,
        [this] {
            std::lock_guard lock(d->mutex);
            return d->state.callbackUrl("deviceHeartBeat");
        },
        [this] {
            std::lock_guard lock(d->mutex);
            return QByteArray::fromStdString(d->state.heartbeatJson().dump());
        });
}

bool TerminalSim::postEvent(const QByteArray& body, QString* error)
{
    QString url;
    {
        std::lock_guard lock(d->mutex);
        url = d->state.callbackUrl("eventCallBack");
    }
    if (url.isEmpty()) {
        if (error)
            *error = QStringLiteral("no event callback address set");
        return false;
    }
    const int status = SimOutbound::postJson(url, body, error);
    return status > 0;
}
