#include "TerminalSim.h"

#include "SimForm.h"
#include "SimHandlers.h"
#include "SimOutbound.h"
#include "SimReply.h"
#include "SimState.h"

#include "CommandTable.h"
#include "Platform.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vlsim;

// Serving: the simulator's own paths, the faults, and each command through the password
// and method checks to its handler.
struct TerminalSim::Impl {
    explicit Impl(const Options& options) : state(options), handlers(installHandlers(state, outbound)) {}

    httplib::Server server;
    std::thread thread;
    quint16 boundPort = 0;
    CommandHook hook;
    SimOutbound outbound;  // firmware fetches, heartbeats and events it sends itself

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    SimFaults faults;
    SimState state;        // guarded by `mutex`
    HandlerMap handlers;   // run under `mutex`

    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
};

TerminalSim::TerminalSim(Options options) : d(std::make_unique<Impl>(options)) {}

TerminalSim::~TerminalSim() { stop(); }

void TerminalSim::Impl::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    std::string body;
    if (reader) {
        (*reader)([&](const char* data, size_t len) {
            body.append(data, len);
            return true;
        });
    }

    SimFaults f;
    {
        std::unique_lock lock(mutex);
        f = faults;
        if (f.hang) {
            // Hold the connection without a word until told otherwise or stopped.
            wake.wait(lock, [&] { return stopping || !faults.hang; });
            return;
        }
    }
    if (f.delayMs > 0) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(f.delayMs), [&] { return stopping; });
    }
    if (f.status != 0) {
        res.status = f.status;
        res.set_content(f.body.toStdString(), "text/plain; charset=utf-8");
        return;
    }

    const size_t q = req.target.find('?');
    const std::string target = req.target.substr(0, q);
    const QString path = QString::fromStdString(target);
    const std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const Form form = parseForm(req.method == "GET" ? query : body);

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
            res.set_content("The resource [" + target + "] does not exist", "text/plain");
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

    if (f.closeMidAnswer) {
        auto shared = std::make_shared<std::string>(std::move(answer));
        res.set_content_provider(shared->size(), "application/json",
                                 [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         sink.write(shared->data(), shared->size() / 2);
                                     return false;  // drop the connection half-way
                                 });
        return;
    }
    res.set_content(answer, "application/json");
}

bool TerminalSim::start(QString* error)
{
    Impl& s = *d;
    platform::ignoreBrokenPipe();  // a client that hangs up mid-answer must not end the simulator
    s.outbound.setSourceAddress(s.state.options.address);
    const size_t threads = size_t(std::max(1, s.state.options.threads));
    s.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.server.set_keep_alive_max_count(1);
    s.server.set_read_timeout(std::chrono::seconds(30));
    s.server.set_payload_max_length(64 * 1024 * 1024);
    auto handlerWithBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        d->serve(req, res, &reader);
    };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { d->serve(req, res, nullptr); };
    s.server.Get("/sim/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(stateJson().toStdString(), "application/json");
    });
    s.server.Post("/sim/faults", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        if (!j.is_object()) {
            res.status = 400;
            return;
        }
        SimFaults f;
        f.delayMs = j.value("delayMs", 0);
        f.hang = j.value("hang", false);
        f.status = j.value("status", 0);
        f.body = QString::fromStdString(j.value("body", std::string()));
        f.closeMidAnswer = j.value("closeMidAnswer", false);
        setFaults(f);
        res.set_content("{}", "application/json");
    });
    s.server.Post("/sim/event", [this](const httplib::Request& req, httplib::Response& res) {
        QString error;
        if (!postEvent(QByteArray::fromStdString(req.body), &error)) {
            res.status = 409;
            res.set_content(error.toStdString(), "text/plain");
        }
    });
    // A request with a body goes to the handlers that take a reader before all others, so
    // these must leave the simulator's own paths to the ones above.
    s.server.Get(".*", handler);
    s.server.Post("(?!/sim/).*", handlerWithBody);
    s.server.Put("(?!/sim/).*", handlerWithBody);
    // Without a body those are skipped: a command with no fields at all is refused for its
    // missing password like any other.
    s.server.Post(".*", handler);
    s.server.Put(".*", handler);

    // The library's default also sets SO_REUSEPORT, with which a second simulator "binds"
    // an address and port in use and the two answer in turn; a port in use must fail.
    s.server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    const std::string host = s.state.options.address.toStdString();
    const bool bound = s.state.options.port == 0 ? (s.boundPort = quint16(std::max(s.server.bind_to_any_port(host), 0))) != 0
                                           : s.server.bind_to_port(host, s.state.options.port);
    if (!bound) {
        if (error)
            *error = QStringLiteral("cannot bind %1:%2: address in use or not available here")
                         .arg(s.state.options.address)
                         .arg(s.state.options.port);
        return false;
    }
    if (s.state.options.port != 0)
        s.boundPort = s.state.options.port;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = false;
    }
    s.thread = std::thread([this] { d->server.listen_after_bind(); });
    // Until the loop runs, a stop() would be lost and leave the loop waiting for ever.
    while (!s.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TerminalSim::stop()
{
    Impl& s = *d;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    s.outbound.stop();
    if (s.thread.joinable()) {
        s.server.stop();
        s.thread.join();
    }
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
