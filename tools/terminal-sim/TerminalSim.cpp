#include "TerminalSim.h"

#include "CommandTable.h"
#include "ErrorCatalogue.h"
#include "VlFaceDriverApi.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QHostAddress>
#include <QUrlQuery>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using Json = nlohmann::ordered_json;

namespace {

// The form fields of a command, in the order they arrived.
struct Form {
    std::vector<std::pair<QString, QString>> fields;

    bool has(const QString& name) const
    {
        for (const auto& f : fields)
            if (f.first == name)
                return true;
        return false;
    }
    QString value(const QString& name) const
    {
        for (const auto& f : fields)
            if (f.first == name)
                return f.second;
        return {};
    }
};

Form parseForm(const std::string& encoded)
{
    Form form;
    // QUrlQuery keeps "+" literal; the form encoding uses it for a blank.
    QByteArray raw = QByteArray::fromStdString(encoded);
    raw.replace('+', ' ');
    for (const QByteArray& piece : raw.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        form.fields.emplace_back(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                                 QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return form;
}

// What a command handler answers: success with optional data, or a refusal code.
struct Reply {
    bool success = true;
    QString code = QStringLiteral("LAN_SUS-0");
    std::optional<Json> data;

    static Reply ok(std::optional<Json> data = std::nullopt) { return Reply{true, QStringLiteral("LAN_SUS-0"), std::move(data)}; }
    static Reply refuse(const QString& code) { return Reply{false, code, std::nullopt}; }
};

std::string envelope(const Reply& reply)
{
    Json j;
    j["code"] = reply.code.toStdString();
    if (reply.data)
        j["data"] = *reply.data;
    j["msg"] = errorText(reply.code).toStdString();
    j["result"] = 1;
    j["success"] = reply.success;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseJsonText(const QString& text)
{
    return Json::parse(text.toStdString(), nullptr, false);
}

}  // namespace

struct TerminalSim::Impl {
    Options options;
    httplib::Server server;
    std::thread thread;
    quint16 boundPort = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    SimFaults faults;

    // Terminal state.
    QString pass;
    TAnsw_DeviceConfig config;
    QString deviceKey;
    QString version = QStringLiteral("VL-Sim 1.0");
    qint64 startedAt = 0;
    int restarts = 0;
    int commands = 0;

    using Handler = std::function<Reply(const Form&)>;
    std::map<QString, Handler> handlers;

    void installHandlers();
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    Json stateLocked() const;
};

TerminalSim::TerminalSim(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    d->pass = d->options.pass;
    d->deviceKey = QStringLiteral("SIM%1").arg(QHostAddress(d->options.address).toIPv4Address(), 8, 16, QLatin1Char('0')).toUpper();
    d->installHandlers();
}

TerminalSim::~TerminalSim() { stop(); }

void TerminalSim::Impl::installHandlers()
{
    // Every command of the table answers with the envelope; the ones with data answer it.
    for (const TVlCommandRow& row : commandTable())
        handlers[row.path] = [](const Form&) { return Reply::ok(); };

    handlers[QStringLiteral("/device/information")] = [this](const Form&) {
        TAnsw_DeviceInfo info;
        info.SetDeviceKey(deviceKey);
        info.SetVersion(version);
        info.SetIp(options.address);
        info.SetSDKVersion(QStringLiteral("SIM-SDK 1"));
        info.SetCpuUsageRate(QStringLiteral("12.5"));
        info.SetCpuTemperature(41);
        info.SetFreeDiskSpace(QStringLiteral("2048"));
        info.SetMemoryUsageRate(QStringLiteral("30"));
        info.SetLanguageType(QStringLiteral("ru"));
        info.SetTime(QDateTime::currentMSecsSinceEpoch());
        info.SetTimeZone(QStringLiteral("GMT+3"));
        info.SetisDisable(QStringLiteral("false"));
        info.SetdeviceName(QStringLiteral("Терминал ") + options.address);
        return Reply::ok(parseJsonText(info.AsJson()));
    };
    handlers[QStringLiteral("/device/config")] = [this](const Form&) { return Reply::ok(parseJsonText(config.AsJson())); };
    handlers[QStringLiteral("/restartDevice")] = [this](const Form&) {
        ++restarts;
        return Reply::ok();
    };
}

Json TerminalSim::Impl::stateLocked() const
{
    Json j;
    j["address"] = options.address.toStdString();
    j["port"] = boundPort;
    j["pass"] = pass.toStdString();
    j["commands"] = commands;
    j["restarts"] = restarts;
    j["config"] = parseJsonText(config.AsJson());
    return j;
}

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

    const std::string target = req.target.substr(0, req.target.find('?'));
    const QString path = QString::fromStdString(target);
    const std::string query = req.target.find('?') == std::string::npos ? std::string() : req.target.substr(req.target.find('?') + 1);
    Form form = parseForm(req.method == "GET" ? query : body);

    std::string answer;
    {
        std::lock_guard lock(mutex);
        ++commands;
        auto it = handlers.find(path);
        const TVlCommandRow* row = findCommandByPath(path);
        if (it == handlers.end() || !row) {
            res.status = 404;
            res.set_content("The resource [" + target + "] does not exist", "text/plain");
            return;
        }
        if (form.value(QStringLiteral("pass")) != pass)
            answer = envelope(Reply::refuse(QStringLiteral("LAN_EXP-1001")));
        else
            answer = envelope(it->second(form));
    }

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
    s.server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    s.server.set_keep_alive_max_count(1);
    s.server.set_read_timeout(std::chrono::seconds(30));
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
    s.server.Get(".*", handler);
    s.server.Post(".*", handlerWithBody);
    s.server.Put(".*", handlerWithBody);

    const std::string host = s.options.address.toStdString();
    if (s.options.port == 0) {
        const int port = s.server.bind_to_any_port(host);
        if (port <= 0) {
            if (error)
                *error = QStringLiteral("cannot bind %1").arg(s.options.address);
            return false;
        }
        s.boundPort = quint16(port);
    } else {
        if (!s.server.bind_to_port(host, s.options.port)) {
            if (error)
                *error = QStringLiteral("cannot bind %1:%2").arg(s.options.address).arg(s.options.port);
            return false;
        }
        s.boundPort = s.options.port;
    }
    {
        std::lock_guard lock(s.mutex);
        s.stopping = false;
    }
    s.thread = std::thread([this] { d->server.listen_after_bind(); });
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
    if (s.thread.joinable()) {
        s.server.stop();
        s.thread.join();
    }
}

QString TerminalSim::address() const { return d->options.address; }
quint16 TerminalSim::port() const { return d->boundPort; }
QString TerminalSim::hostPort() const { return d->options.address + QLatin1Char(':') + QString::number(d->boundPort); }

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
    return d->pass;
}

QString TerminalSim::stateJson() const
{
    std::lock_guard lock(d->mutex);
    return QString::fromStdString(d->stateLocked().dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool TerminalSimFarm::start(int count, const QString& firstAddress, quint16 port, const QString& pass, QString* error)
{
    const quint32 first = QHostAddress(firstAddress).toIPv4Address();
    for (int i = 0; i < count; ++i) {
        TerminalSim::Options o;
        o.address = QHostAddress(first + quint32(i)).toString();
        o.port = port;
        o.pass = pass;
        auto sim = std::make_unique<TerminalSim>(o);
        if (!sim->start(error)) {
            stop();
            return false;
        }
        m_terminals.push_back(std::move(sim));
    }
    return true;
}

void TerminalSimFarm::stop()
{
    for (auto& t : m_terminals)
        t->stop();
    m_terminals.clear();
}
