#include "VlFaceDriverHttpServer.h"

#include "Platform.h"

#include <httplib.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAcknowledgement[] = R"({"result":1,"success":true})";
constexpr char kJson[] = "application/json";
constexpr size_t kFileChunk = 64 * 1024;

#ifdef _WIN32
constexpr int kNoSignal = 0;
#else
constexpr int kNoSignal = MSG_NOSIGNAL;  // a terminal that hangs up must not kill the process
#endif

int lastSocketError()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

int pollSocket(socket_t sock, short events, int timeoutMs)
{
#ifdef _WIN32
    WSAPOLLFD p{sock, events, 0};
    return WSAPoll(&p, 1, timeoutMs);
#else
    pollfd p{sock, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
#endif
}

void closeSocket(socket_t sock)
{
#ifdef _WIN32
    shutdown(sock, SD_BOTH);
    closesocket(sock);
#else
    shutdown(sock, SHUT_RDWR);
    ::close(sock);
#endif
}

void shutdownSocket(socket_t sock)
{
#ifdef _WIN32
    shutdown(sock, SD_BOTH);
#else
    shutdown(sock, SHUT_RDWR);
#endif
}

void socketAddress(socket_t sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((peer ? getpeername(sock, sa, &len) : getsockname(sock, sa, &len)) != 0)
        return;
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos)
        ip.erase(0, 7);
    port = std::atoi(serv);
}

// True for a header line whose name is Range (any letter case).
bool isRangeHeader(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return name.size() == 5 && std::equal(name.begin(), name.end(), "range", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// The socket stream of one connection. Reads wait at most readTimeoutMs for each piece and
// stop at the request's deadline, so a client that trickles its request cannot hold a
// thread for longer than that; writes wait at most writeTimeoutMs for the peer to drain.
//
// A Range header never reaches the library: it would answer part of a firmware file or of
// an acknowledgement with status 200, which a terminal takes for the whole, and a malformed
// one with 416 and no event. Every answer of this server is the whole body.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs, Clock::time_point deadline)
        : m_sock(sock), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs), m_deadline(deadline)
    {
    }

    bool is_readable() const override
    {
        if (m_pos < m_len || m_headPos < m_head.size())
            return true;
        return waitReadable();
    }

    bool is_writable() const override { return pollSocket(m_sock, POLLOUT, m_writeTimeoutMs) > 0; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_inHead || m_headPos < m_head.size())
            return readHead(ptr, size);
        return readBuffered(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do {
            n = send(m_sock, ptr, int(std::min<size_t>(size, 1 << 30)), kNoSignal);
        } while (n < 0 && lastSocketError() == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { socketAddress(m_sock, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socketAddress(m_sock, false, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    static constexpr size_t kMaxHeadLine = 16 * 1024;

    bool waitReadable() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        const int wait = int(std::min<long long>(left, m_readTimeoutMs));
        return wait > 0 && pollSocket(m_sock, POLLIN, wait) > 0;
    }

    ssize_t readBuffered(char* ptr, size_t size)
    {
        if (m_pos == m_len) {
            if (!waitReadable())
                return -1;
            const ssize_t n = receive(m_buffer, sizeof m_buffer);
            if (n <= 0)
                return n;
            m_pos = 0;
            m_len = size_t(n);
        }
        const size_t n = std::min(size, m_len - m_pos);
        std::memcpy(ptr, m_buffer + m_pos, n);
        m_pos += n;
        return ssize_t(n);
    }

    // The request line and the headers, one whole line at a time, without Range lines.
    // From the empty line on (or an overlong line, which the library refuses) bytes pass
    // through unchanged.
    ssize_t readHead(char* ptr, size_t size)
    {
        while (m_headPos == m_head.size()) {
            m_head.clear();
            m_headPos = 0;
            while (m_head.size() < kMaxHeadLine && (m_head.empty() || m_head.back() != '\n')) {
                char c = 0;
                const ssize_t n = readBuffered(&c, 1);
                if (n <= 0) {
                    if (m_head.empty())
                        return n;
                    break;  // the cut line goes on as it came; the library then fails as before
                }
                m_head += c;
            }
            const bool wholeLine = m_head.back() == '\n';
            if (!wholeLine || m_head == "\r\n" || m_head == "\n")
                m_inHead = false;
            else if (m_requestLineSeen && isRangeHeader(m_head))
                m_head.clear();
            m_requestLineSeen = true;
        }
        const size_t n = std::min(size, m_head.size() - m_headPos);
        std::memcpy(ptr, m_head.data() + m_headPos, n);
        m_headPos += n;
        return ssize_t(n);
    }

    ssize_t receive(char* ptr, size_t size)
    {
        ssize_t n;
        do {
            n = recv(m_sock, ptr, int(size), 0);
        } while (n < 0 && lastSocketError() == EINTR);
        return n;
    }

    socket_t m_sock;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    Clock::time_point m_deadline;
    char m_buffer[4096];
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_inHead = true;
    bool m_requestLineSeen = false;
    std::string m_head;  // the line being handed out
    size_t m_headPos = 0;
};

// Set on the accepting thread while a connection that found no room is handed over: the
// connection is then closed instead of waiting.
thread_local bool t_refuseConnection = false;

// A fixed set of threads and a bounded number of waiting connections. The library's own
// pool queues without limit, so a flood of connections would grow memory without end.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(int threads, int queueLength) : m_capacity(size_t(std::max(threads, 1) + std::max(queueLength, 0)))
    {
        for (int i = 0; i < std::max(threads, 1); ++i)
            m_threads.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_shutdown && m_accepted < m_capacity) {
                ++m_accepted;
                m_jobs.push_back(std::move(fn));
                m_cond.notify_one();
                return;
            }
        }
        t_refuseConnection = true;
        fn();
        t_refuseConnection = false;
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_cond.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

    ~BoundedTaskQueue() override
    {
        if (!m_threads.empty())
            shutdown();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_cond.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty())
                    return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            try {
                fn();
            } catch (...) {
                // One broken connection must not take a pool thread with it.
            }
            std::lock_guard lock(m_mutex);
            --m_accepted;
        }
    }

    const size_t m_capacity;  // running + waiting
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_jobs;
    size_t m_accepted = 0;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-escapes decoded; a "%" that starts no valid escape ("%zz", "%4", "100%") stays as
// sent, where Qt's decoder alone would read any two characters after it as a byte.
QByteArray percentDecoded(QByteArray text)
{
    for (qsizetype i = text.indexOf('%'); i >= 0; i = text.indexOf('%', i + 1)) {
        if (i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]))
            continue;
        text.insert(i + 1, "25");
        i += 2;
    }
    return QByteArray::fromPercentEncoding(text);
}

// One line per "&"-separated piece, "+" read as a blank, percent-escapes decoded (UTF-8).
void appendUrlEncodedLines(const std::string& text, QStringList& lines)
{
    if (text.empty())
        return;
    size_t start = 0;
    for (;;) {
        const size_t amp = text.find('&', start);
        QByteArray piece = QByteArray::fromStdString(text.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        piece.replace('+', ' ');
        lines << QString::fromUtf8(percentDecoded(piece));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
}

// CR LF, LF and CR each end a line; a final line break adds no empty line.
QStringList bodyLines(const std::string& body)
{
    QStringList lines;
    const QString text = QString::fromUtf8(body.data(), qsizetype(body.size()));
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

bool isFormBody(const httplib::Request& req)
{
    std::string type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    return QString::fromStdString(type).compare(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive) == 0;
}

std::optional<TFdCallBackType> callBackOfPath(const std::string& path)
{
    static const std::pair<const char*, TFdCallBackType> paths[] = {
        {"/EventCallBack", TFdCallBackType::EventCallBack},
        {"/IdentifyCallBack", TFdCallBackType::IdentifyCallBack},
        {"/ImgRegCallBack", TFdCallBackType::ImgRegCallBack},
        {"/DeviceHeartBeat", TFdCallBackType::DeviceHeartBeat},
        {"/CardRegCallBack", TFdCallBackType::CardRegCallBack},
    };
    for (const auto& [p, type] : paths)
        if (path == p)
            return type;
    return std::nullopt;
}

// The header value "attachment; filename="NAME";". The name is a quoted string, so its
// quotation marks and backslashes are escaped; line breaks would end the header early.
std::string contentDisposition(const QString& fileName)
{
    std::string quoted;
    for (char c : fileName.toUtf8().toStdString()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += (c == '\r' || c == '\n') ? '_' : c;
    }
    return "attachment; filename=\"" + quoted + "\";";
}

}  // namespace

struct TVlFaceDriverHttpServer::Impl {
    // Work that waits until the connection's answer is written (the callback event).
    struct Connection {
        DeadlineStream* stream = nullptr;
        std::function<void()> afterAnswer;
        bool answered = false;  // the whole answer was written
    };
    static thread_local Connection* t_connection;

    class Http final : public httplib::Server {
    public:
        explicit Http(Impl& owner) : m_owner(owner) {}

        void widenBacklog()
        {
            // The library listens with a backlog of 5, which drops connections of a busy LAN.
            const socket_t s = svr_sock_;
            if (s != INVALID_SOCKET)
                ::listen(s, SOMAXCONN);
        }

    private:
        bool process_and_close_socket(socket_t sock) override
        {
            if (t_refuseConnection || m_owner.stopping) {
                closeSocket(sock);
                return false;
            }
            m_owner.track(sock, true);
            Connection connection;
            bool ok = false;
            {
                const auto& o = m_owner.options;
                DeadlineStream stream(sock, o.readTimeoutMs, o.writeTimeoutMs,
                                      Clock::now() + std::chrono::milliseconds(o.requestDeadlineMs));
                connection.stream = &stream;
                t_connection = &connection;
                try {
                    bool closed = false;
                    ok = process_request(stream, true, closed, nullptr);
                } catch (...) {
                    ok = false;
                }
                t_connection = nullptr;
            }
            connection.answered = ok;
            m_owner.track(sock, false);
            closeSocket(sock);
            // The terminal has its whole answer and the connection is gone: now tell the owner.
            if (connection.afterAnswer) {
                try {
                    connection.afterAnswer();
                } catch (...) {
                    // The owner's event procedure failed: that ends this request only.
                }
            }
            return ok;
        }

        Impl& m_owner;
    };

    Options options;
    Http http{*this};
    std::thread listener;
    bool listening = false;
    quint16 boundPort = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // guards the four fields below
    QString fw;
    TFdLogProc onLog;
    TFdOnCallBack onCallBack;
    FirmwareSentProc onFirmwareSent;

    std::mutex socketsMutex;
    std::set<socket_t> openSockets;

    void track(socket_t sock, bool open)
    {
        std::lock_guard lock(socketsMutex);
        if (open)
            openSockets.insert(sock);
        else
            openSockets.erase(sock);
    }

    void start();
    void stop();
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void serveFirmware(const httplib::Request& req, httplib::Response& res);
    bool readBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                  std::string& body);
};

thread_local TVlFaceDriverHttpServer::Impl::Connection* TVlFaceDriverHttpServer::Impl::t_connection = nullptr;

void TVlFaceDriverHttpServer::Impl::start()
{
    const Options o = options;
    http.new_task_queue = [o] { return new BoundedTaskQueue(o.threads, o.queueLength); };
    // Terminals close after each answer; keep-alive would only hold threads.
    http.set_keep_alive_max_count(1);
    // The library's default sets SO_REUSEPORT, with which a second server "binds" the same
    // port and silently shares the terminals' connections: a port in use must fail.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    http.set_read_timeout(std::chrono::milliseconds(o.readTimeoutMs));
    http.set_write_timeout(std::chrono::milliseconds(o.writeTimeoutMs));
    // Every path is routed here; the path tests are ours (the library matches decoded paths).
    const std::string anyPath = "[\\s\\S]*";
    http.Get(anyPath, [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    http.Post(anyPath, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle(req, res, &reader);
    });
    // Other methods get the default answer before anything of their body is read: the
    // library would read it into memory without any limit.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD" || req.method == "POST")
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 200;
        res.set_content("", kJson);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Other methods end as the library's 404; the server answers any path with 200. The
    // library's own refusals (a request it cannot read) carry the server's content type too.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.status != 404) {
            if (!res.has_header("Content-Type"))
                res.set_header("Content-Type", kJson);
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 200;
        res.set_content("", kJson);
        return httplib::Server::HandlerResponse::Handled;
    }));

    const std::string host = o.address.toStdString();
    bool bound = false;
    int error = 0;
    if (o.port == 0) {
        const int port = http.bind_to_any_port(host);
        error = lastSocketError();
        bound = port > 0;
        boundPort = bound ? quint16(port) : 0;
    } else {
        bound = http.bind_to_port(host, o.port);
        error = lastSocketError();
        boundPort = bound ? o.port : 0;
    }
    if (!bound) {
        const QString reason = error ? QString::fromStdString(std::system_category().message(error))
                                     : QStringLiteral("unknown error");
        const QString message = QStringLiteral("Could not bind socket %1:%2: %3").arg(o.address).arg(o.port).arg(reason);
        TFdLogProc log;
        {
            std::lock_guard lock(mutex);
            log = onLog;
        }
        if (log)
            log(TFdObj::FdFaceDriver, message);
        return;
    }
    http.widenBacklog();
    listening = true;
    listener = std::thread([this] { http.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TVlFaceDriverHttpServer::Impl::stop()
{
    if (!listening)
        return;
    stopping = true;
    http.stop();
    {
        std::lock_guard lock(socketsMutex);
        for (socket_t s : openSockets)
            shutdownSocket(s);
    }
    listener.join();
    listening = false;
}

bool TVlFaceDriverHttpServer::Impl::readBody(const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader* reader, std::string& body)
{
    const size_t limit = size_t(std::max<qint64>(options.maxBodyBytes, 0));
    bool tooLarge = false;
    bool complete = true;
    size_t received = 0;
    auto receive = [&](const char* data, size_t len) {
        received += len;
        if (received <= limit) {
            body.append(data, len);
            return true;
        }
        if (!tooLarge) {
            tooLarge = true;
            std::string().swap(body);
        }
        // Read on (up to twice the limit) so that an ordinary client gets to see the 413.
        return received / 2 <= limit;
    };
    if (reader) {
        // Without a length and without chunks a request has no body: waiting for one would
        // only run into the read timeout.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            complete = (*reader)(receive);
    } else if (req.has_header("Content-Length") && t_connection) {
        // A GET may carry a body too; the library leaves it unread.
        const unsigned long long length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        char buf[4096];
        unsigned long long left = length;
        while (left > 0 && complete) {
            const ssize_t n = t_connection->stream->read(buf, size_t(std::min<unsigned long long>(left, sizeof buf)));
            if (n <= 0)
                complete = false;
            else {
                left -= size_t(n);
                complete = receive(buf, size_t(n));
            }
        }
    }
    if (tooLarge) {
        res.status = 413;
        res.set_content("", kJson);
        return false;
    }
    if (!complete) {
        res.status = 400;
        res.set_content("", kJson);
        return false;
    }
    return true;
}

void TVlFaceDriverHttpServer::Impl::serveFirmware(const httplib::Request& req, httplib::Response& res)
{
    QString path;
    FirmwareSentProc sentProc;
    {
        std::lock_guard lock(mutex);
        path = fw;
        sentProc = onFirmwareSent;
    }
    // Opened per request: a later change of Fw does not touch a running download.
    auto file = std::make_shared<QFile>(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly)) {
        res.status = 500;
        res.set_content("", kJson);
        return;
    }
    res.status = 200;
    res.set_header("Content-Disposition", contentDisposition(QFileInfo(path).fileName()));
    const qint64 size = file->size();
    // Bytes the socket took; the provider and the report run on this connection's thread.
    auto written = std::make_shared<qint64>(0);
    if (sentProc && t_connection && req.method != "HEAD") {
        Connection* connection = t_connection;
        connection->afterAnswer = [sentProc, connection, written, size, ip = QString::fromStdString(req.remote_addr)] {
            if (connection->answered && *written == std::max<qint64>(size, 0))
                sentProc(ip, *written);
        };
    }
    if (size <= 0) {
        res.set_content("", kJson);  // the library's streaming needs a length above 0
        return;
    }
    res.set_content_provider(
        size_t(size), kJson,
        [file, written](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[kFileChunk];
            if (qint64(offset) != file->pos() && !file->seek(qint64(offset)))
                return false;
            const qint64 n = file->read(buf, qint64(std::min(length, sizeof buf)));
            // A file that shrank under us ends the connection short rather than padding it.
            if (n <= 0 || !sink.write(buf, size_t(n)))
                return false;
            *written += n;
            return true;
        },
        [file](bool) { file->close(); });
}

void TVlFaceDriverHttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader* reader)
{
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path.find("/GetFw/") != std::string::npos) {
        serveFirmware(req, res);
        return;
    }

    std::string body;
    if (!readBody(req, res, reader, body))
        return;

    QStringList data;
    QStringList lines;
    if (isFormBody(req))
        appendUrlEncodedLines(body, data);
    else
        lines = bodyLines(body);
    const size_t q = req.target.find('?');
    if (q != std::string::npos)
        appendUrlEncodedLines(req.target.substr(q + 1), data);

    res.status = 200;
    const std::optional<TFdCallBackType> type = callBackOfPath(path);
    if (type == TFdCallBackType::EventCallBack || type == TFdCallBackType::IdentifyCallBack)
        res.set_content(kAcknowledgement, kJson);
    else
        res.set_content("", kJson);
    if (!type)
        return;

    TFdOnCallBack event;
    {
        std::lock_guard lock(mutex);
        event = onCallBack;
    }
    if (event && t_connection) {
        t_connection->afterAnswer = [event, type = *type, ip = QString::fromStdString(req.remote_addr),
                                     data = std::move(data), lines = std::move(lines)] { event(type, ip, data, lines); };
    }
}

TVlFaceDriverHttpServer::TVlFaceDriverHttpServer(quint16 FPort, TFdLogProc onLog)
    : TVlFaceDriverHttpServer(
          [FPort] {
              Options o;
              o.port = FPort;
              return o;
          }(),
          std::move(onLog))
{
}

TVlFaceDriverHttpServer::TVlFaceDriverHttpServer(const Options& options, TFdLogProc onLog) : d(std::make_unique<Impl>())
{
    d->options = options;
    d->onLog = std::move(onLog);
    d->onCallBack = options.onCallBack;
    d->onFirmwareSent = options.onFirmwareSent;
    try {
        d->start();
    } catch (const std::exception& e) {
        // Creation never fails; the object then exists without listening.
        if (d->onLog)
            d->onLog(TFdObj::FdFaceDriver, QString::fromStdString(e.what()));
    }
}

TVlFaceDriverHttpServer::~TVlFaceDriverHttpServer() { d->stop(); }

QString TVlFaceDriverHttpServer::Fw() const
{
    std::lock_guard lock(d->mutex);
    return d->fw;
}

void TVlFaceDriverHttpServer::SetFw(const QString& value)
{
    std::lock_guard lock(d->mutex);
    d->fw = value;
}

TFdLogProc TVlFaceDriverHttpServer::OnLog() const
{
    std::lock_guard lock(d->mutex);
    return d->onLog;
}

void TVlFaceDriverHttpServer::SetOnLog(TFdLogProc value)
{
    std::lock_guard lock(d->mutex);
    d->onLog = std::move(value);
}

TFdOnCallBack TVlFaceDriverHttpServer::OnCallBack() const
{
    std::lock_guard lock(d->mutex);
    return d->onCallBack;
}

void TVlFaceDriverHttpServer::SetOnCallBack(TFdOnCallBack value)
{
    std::lock_guard lock(d->mutex);
    d->onCallBack = std::move(value);
}

TVlFaceDriverHttpServer::FirmwareSentProc TVlFaceDriverHttpServer::OnFirmwareSent() const
{
    std::lock_guard lock(d->mutex);
    return d->onFirmwareSent;
}

void TVlFaceDriverHttpServer::SetOnFirmwareSent(FirmwareSentProc value)
{
    std::lock_guard lock(d->mutex);
    d->onFirmwareSent = std::move(value);
}

bool TVlFaceDriverHttpServer::IsListening() const { return d->listening; }

quint16 TVlFaceDriverHttpServer::Port() const { return d->listening ? d->boundPort : 0; }

QStringList TVlFaceDriverHttpServer::GetLocalAdres() { return platform::localIpAddresses(); }

QDateTime TVlFaceDriverHttpServer::UnixMsecToDateTime(qint64 Milliseconds, bool ToLocal)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(Milliseconds / 1000, QTimeZone::utc());
    return ToLocal ? utc.toTimeZone(platform::localTimeZone()) : utc;
}

QDateTime TVlFaceDriverHttpServer::UnixMsecToDateTime(const QString& Milliseconds, bool ToLocal)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const qint64 ms = integer.match(Milliseconds).hasMatch() ? Milliseconds.toLongLong(&ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Milliseconds));
    return UnixMsecToDateTime(ms, ToLocal);
}
