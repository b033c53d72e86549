/*
 * Runs a loopback HTTP server for tests and records each request it receives, split into method,
 * target, path, raw body, content type and decoded form fields. The constructor registers one
 * handler for GET, POST and PUT on every path, binds a free port, listens on its own thread and
 * waits until the server runs; the destructor stops the server and joins that thread. The
 * listening thread and the test thread share the recorded requests and the current answer under
 * one mutex.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QHostAddress>
#include <QTcpServer>

#include <thread>

// '+' becomes a blank on the still-encoded text, so an escaped "%2B" survives: "a=1+2&b=%2B" gives
// (a, "1 2") and (b, "+"). Empty pieces from "&&" are skipped, a piece without '=' gets an empty
// value, only the first '=' splits, and repeated names stay as separate pairs.
std::vector<std::pair<QString, QString>> decodeForm(const QByteArray& encoded)
{
    std::vector<std::pair<QString, QString>> out;
    QByteArray raw = encoded;
    raw.replace('+', ' ');
    for (const QByteArray& piece : raw.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        out.emplace_back(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                         QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

QStringList CaptureServer::Request::fieldLines() const
{
    QStringList lines;
    for (const auto& [n, v] : fields)
        lines << n + QLatin1Char('=') + v;
    return lines;
}

// Returns the first pair of that name, or an empty string, so a missing field and an empty value
// look alike.
QString CaptureServer::Request::field(const QString& name) const
{
    for (const auto& [n, v] : fields)
        if (n == name)
            return v;
    return {};
}

struct CaptureServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    QString address;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    Answer answer;
};

CaptureServer::CaptureServer(const QString& address) : d(std::make_unique<Impl>())
{
    d->address = address;
    auto handle = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        std::string body;
        if (reader)
            (*reader)([&](const char* data, size_t len) {
                body.append(data, len);
                return true;
            });
        Request r;
        r.method = QString::fromStdString(req.method);
        r.target = QString::fromStdString(req.target);
        const auto q = req.target.find('?');
        r.path = QString::fromStdString(req.target.substr(0, q));
        r.rawBody = QByteArray::fromStdString(body);
        r.contentType = QString::fromStdString(req.get_header_value("Content-Type"));
        // GET takes its fields from the text after '?', empty when the target has none; POST and
        // PUT decode the body.
        r.fields = decodeForm(req.method == "GET" ? QByteArray::fromStdString(q == std::string::npos ? std::string() : req.target.substr(q + 1))
                                                  : r.rawBody);
        Answer a;
        {
            // The request is stored and the answer copied under one lock, so setAnswer from the
            // test thread never overlaps a reply.
            std::lock_guard lock(d->mutex);
            d->requests.push_back(r);
            a = d->answer;
        }
        res.status = a.status;
        res.set_content(a.body.toStdString(), a.contentType.toStdString());
    };
    d->server.Get(".*", [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    d->server.Post(".*", [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        handle(req, res, &r);
    });
    d->server.Put(".*", [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        handle(req, res, &r);
    });
    d->port = d->server.bind_to_any_port(address.toStdString());
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // Waits for the listening thread, so a test may send as soon as construction returns.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CaptureServer::~CaptureServer()
{
    // stop() must come first: listen_after_bind blocks until the server stops, so join alone would
    // never return.
    d->server.stop();
    d->thread.join();
}

quint16 CaptureServer::port() const { return quint16(d->port); }
QString CaptureServer::hostPort() const { return d->address + QLatin1Char(':') + QString::number(d->port); }

void CaptureServer::setAnswer(const Answer& answer)
{
    std::lock_guard lock(d->mutex);
    d->answer = answer;
}

void CaptureServer::setAnswerBody(const QByteArray& body, int status)
{
    Answer a;
    a.body = body;
    a.status = status;
    setAnswer(a);
}

std::vector<CaptureServer::Request> CaptureServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

CaptureServer::Request CaptureServer::last() const
{
    std::lock_guard lock(d->mutex);
    // A non-fatal failure: the test goes on with an empty Request instead of reading an empty
    // vector.
    EXPECT_FALSE(d->requests.empty()) << "no request reached the server";
    return d->requests.empty() ? Request{} : d->requests.back();
}

void CaptureServer::clear()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

quint16 unusedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which is read back and released.
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
