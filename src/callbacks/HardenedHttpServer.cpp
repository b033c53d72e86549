#include "HardenedHttpServer.h"

#include <microhttpd.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;
int lastSocketError() { return WSAGetLastError(); }
void closeSocket(Socket s) { closesocket(s); }
void shutdownSocket(Socket s) { shutdown(s, SD_BOTH); }
int openReadOnly(const QString& path) { return _wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY); }
void closeFile(int fd) { _close(fd); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kNoSignal = MSG_NOSIGNAL;  // a peer that hangs up must not kill the process
int lastSocketError() { return errno; }
void closeSocket(Socket s) { ::close(s); }
void shutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }
int openReadOnly(const QString& path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }
void closeFile(int fd) { ::close(fd); }
#endif

bool equalsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string peerAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        return text;
    }
    if (sa->sa_family != AF_INET6)
        return {};
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    std::string ip = text;
    if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos)
        ip.erase(0, 7);
    return ip;
}

// A fixed set of threads for the work attached to answers, so that a slow owner never holds
// an I/O thread. Work still queued at stop runs before the threads end.
//
// Waking a sleeping thread for every answer would cost more than the answers themselves
// under load, so a thread that runs out of work lingers for a moment first: work posted
// meanwhile waits for it (at most kLinger) instead of waking another. A sleeping thread is
// woken only when no thread lingers, as when all of them are busy with slow work.
// Without lingering, every piece of work wakes a sleeping thread: for work that may block,
// which must not queue behind one blocked thread while others sleep.
class WorkerPool {
public:
    explicit WorkerPool(int threads, bool linger = true) : m_linger(linger)
    {
        for (int i = 0; i < std::max(threads, 1); ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() { stop(); }

    void post(std::function<void()> job)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            wake = (!m_linger || m_lingering == 0) && m_sleeping > 0;
        }
        if (wake)
            m_sleep.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_lingerWake.notify_all();
        m_sleep.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    static constexpr std::chrono::milliseconds kLinger{2};

    void work()
    {
        std::unique_lock lock(m_mutex);
        const auto ready = [this] { return !m_jobs.empty() || m_stopping; };
        for (;;) {
            while (!m_jobs.empty()) {
                std::function<void()> job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                try {
                    job();
                } catch (...) {
                    // The owner's work failed: that ends this piece of work only.
                }
                job = nullptr;  // whatever the work holds goes before the lock is taken again
                lock.lock();
            }
            if (m_stopping)
                return;
            if (m_linger) {
                ++m_lingering;
                m_lingerWake.wait_for(lock, kLinger, ready);
                --m_lingering;
                if (ready())
                    continue;
            }
            ++m_sleeping;
            m_sleep.wait(lock, ready);
            --m_sleeping;
        }
    }

    const bool m_linger;
    std::mutex m_mutex;
    std::condition_variable m_lingerWake;  // only stop() wakes a lingering thread early
    std::condition_variable m_sleep;
    std::deque<std::function<void()>> m_jobs;
    int m_lingering = 0;
    int m_sleeping = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace

// --- Request and Response ------------------------------------------------------------------

bool HardenedHttpServer::Request::hasHeader(const char* name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

std::string HardenedHttpServer::Request::header(const char* name) const
{
    for (const auto& [n, v] : headers)
        if (equalsNoCase(n, name))
            return v;
    return {};
}

struct HardenedHttpServer::Response::File {
    int fd = -1;
    long long size = 0;
    ~File()
    {
        if (fd >= 0)
            closeFile(fd);
    }
};

HardenedHttpServer::Response::Response() = default;
HardenedHttpServer::Response::~Response() = default;

bool HardenedHttpServer::Response::setFile(const QString& path)
{
    auto file = std::make_unique<File>();
    file->fd = path.isEmpty() ? -1 : openReadOnly(path);
    if (file->fd < 0)
        return false;
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(file->fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
#else
    struct stat st {};
    if (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
#endif
    file->size = st.st_size;
    m_file = std::move(file);
    return true;
}

long long HardenedHttpServer::Response::fileSize() const { return m_file ? m_file->size : 0; }

// --- The server ----------------------------------------------------------------------------

struct HardenedHttpServer::Impl {
    // One per connection, from its acceptance until the library lets go of its socket.
    struct Connection {
        // Handling: the whole request is with a handler on a thread of its own.
        enum class Phase { Connected, Head, Body, Handling, Done };
        Socket socket = kNoSocket;
        Clock::time_point start = Clock::now();
        std::atomic<Clock::rep> lastRead{start.time_since_epoch().count()};
        std::atomic<Phase> phase{Phase::Connected};
        bool refused = false;  // the watchdog answered or dropped it; guarded by Impl::mutex
        Request request;
        long long received = 0;
        bool tooLarge = false;
        std::function<void(bool)> afterAnswer;
        std::unique_ptr<Response> handled;  // a handler thread's answer, guarded by Impl::mutex
    };

    Limits limits;
    std::string refusalType;
    HeadHandler onHead;
    Handler onRequest;

    MHD_Daemon* daemon = nullptr;
    quint16 boundPort = 0;
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<WorkerPool> handlerThreads;  // only with Limits::handlerThreads

    std::mutex mutex;  // guards `connections` and each connection's `refused` and Done phase
    std::unordered_set<Connection*> connections;
    std::condition_variable watchdogWake;
    bool watchdogStop = false;
    bool stopping = false;
    std::thread watchdog;

    // A short answer written straight to the socket by the server itself, then the end of the
    // connection. Used only while the library is still reading the request, so nothing of
    // its own is on the wire.
    std::string refusal(int status) const
    {
        const char* reason = status == 413 ? "Payload Too Large" : "Bad Request";
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + refusalType +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

    void refuse(Connection& c, int status)
    {
        if (status) {
            const std::string answer = refusal(status);
            send(c.socket, answer.data(), int(answer.size()), kNoSignal);
        }
        shutdownSocket(c.socket);
    }

    void watch()
    {
        std::unique_lock lock(mutex);
        while (!watchdogWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return watchdogStop; })) {
            const auto now = Clock::now();
            const auto readTimeout = std::chrono::milliseconds(limits.readTimeoutMs);
            for (Connection* c : connections) {
                const Connection::Phase phase = c->phase;
                // A handler may take its time: its connection is suspended meanwhile and
                // costs no I/O thread.
                if (c->refused || phase == Connection::Phase::Done || phase == Connection::Phase::Handling)
                    continue;
                const auto lastRead = Clock::time_point(Clock::duration(c->lastRead.load()));
                const bool silent = phase != Connection::Phase::Head && now - lastRead > readTimeout;
                const bool late = now - c->start > std::chrono::milliseconds(limits.requestDeadlineMs);
                if (!silent && !late)
                    continue;
                c->refused = true;
                // A body that stops short is answered as a bad request; a head is just dropped.
                refuse(*c, phase == Connection::Phase::Body ? 400 : 0);
            }
        }
    }

    // --- library callbacks ---

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Connection;
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                c->socket = info->connect_fd;
            std::lock_guard lock(self->mutex);
            // Beyond the limit a connection is closed at once rather than left to wait.
            if (int(self->connections.size()) >= self->limits.maxConnections) {
                c->refused = true;
                self->refuse(*c, 0);
            }
            self->connections.insert(c);
            *socketContext = c;
            return;
        }
        auto* c = static_cast<Connection*>(*socketContext);
        if (!c)
            return;
        {
            std::lock_guard lock(self->mutex);
            self->connections.erase(c);
            // The library drops a request line it cannot read without a word; the client is
            // told that its request was bad. The socket is still open here (see start()).
            if (c->phase == Connection::Phase::Connected && !c->refused && !self->stopping)
                self->refuse(*c, 400);
        }
        *socketContext = nullptr;
        delete c;
    }

    static Connection* connectionOf(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    // The library hands this the target as sent, before it decodes anything.
    static void* onRequestLine(void*, const char* uri, MHD_Connection* connection)
    {
        Connection* c = connectionOf(connection);
        if (c) {
            c->request.target = uri ? uri : "";
            c->phase = Connection::Phase::Head;
        }
        return c;
    }

    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        static_cast<Request*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    static MHD_Result onAccess(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                               const char* uploadData, size_t* uploadDataSize, void** requestContext)
    {
        auto* self = static_cast<Impl*>(cls);
        auto* c = static_cast<Connection*>(*requestContext);
        if (!c)
            return MHD_NO;
        if (c->phase == Connection::Phase::Connected || c->phase == Connection::Phase::Head) {
            Request& r = c->request;
            r.method = method ? method : "";
            r.peerIp = peerAddress(connection);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &r);
            c->lastRead = Clock::now().time_since_epoch().count();
            c->phase = Connection::Phase::Body;
            Response response;
            bool answered = false;
            try {
                answered = self->onHead && self->onHead(r, response);
            } catch (...) {
                return MHD_NO;  // nothing may escape into the library: the connection ends
            }
            return answered ? self->answer(connection, *c, response) : MHD_YES;
        }
        if (*uploadDataSize > 0) {
            c->lastRead = Clock::now().time_since_epoch().count();
            const long long limit = std::max<long long>(self->limits.maxBodyBytes, 0);
            c->received += (long long)(*uploadDataSize);
            if (!c->tooLarge && c->received <= limit) {
                c->request.body.append(uploadData, *uploadDataSize);
            } else if (!c->tooLarge) {
                c->tooLarge = true;
                std::string().swap(c->request.body);  // nothing of a refused body is kept
            }
            *uploadDataSize = 0;
            // Read on (up to twice the limit) so that an ordinary client gets to see the 413;
            // past that the connection ends.
            if (c->tooLarge && c->received / 2 > limit) {
                std::lock_guard lock(self->mutex);
                if (!c->refused) {
                    c->refused = true;
                    self->refuse(*c, 413);
                }
                return MHD_NO;
            }
            return MHD_YES;
        }
        if (c->phase == Connection::Phase::Handling)
            return self->answerHandled(connection, *c);
        Response response;
        if (c->tooLarge) {
            response.status = 413;
            response.headers.emplace_back("Content-Type", self->refusalType);
        } else if (self->handlerThreads) {
            return self->handOver(connection, *c);
        } else {
            try {
                self->onRequest(c->request, response);
            } catch (...) {
                return MHD_NO;
            }
        }
        return self->answer(connection, *c, response);
    }

    // Suspends the connection while a handler thread works out its answer; the library asks
    // again once the handler resumes it.
    MHD_Result handOver(MHD_Connection* connection, Connection& c)
    {
        std::lock_guard lock(mutex);
        if (stopping || c.refused)
            return MHD_NO;
        c.phase = Connection::Phase::Handling;
        MHD_suspend_connection(connection);
        // Posted under the lock: stop() drains the handler threads only after `stopping` is
        // set, so every suspended connection is resumed before the library is stopped.
        handlerThreads->post([this, connection, c = &c] {
            auto response = std::make_unique<Response>();
            try {
                onRequest(c->request, *response);
            } catch (...) {
                response = std::make_unique<Response>();
                response->noAnswer = true;
            }
            {
                std::lock_guard lock(mutex);
                c->handled = std::move(response);
            }
            MHD_resume_connection(connection);
        });
        return MHD_YES;
    }

    MHD_Result answerHandled(MHD_Connection* connection, Connection& c)
    {
        std::unique_ptr<Response> response;
        {
            std::lock_guard lock(mutex);
            response = std::move(c.handled);
        }
        if (!response)
            return MHD_NO;
        return answer(connection, c, *response);
    }

    // Hands out the first half of the body, then breaks the answer off.
    static ssize_t readHalf(void* cls, uint64_t pos, char* buf, size_t max)
    {
        const auto* body = static_cast<const std::string*>(cls);
        const uint64_t half = body->size() / 2;
        if (pos >= half)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        const size_t n = size_t(std::min<uint64_t>(max, half - pos));
        std::memcpy(buf, body->data() + pos, n);
        return ssize_t(n);
    }
    static void freeBody(void* cls) { delete static_cast<std::string*>(cls); }

    MHD_Result answer(MHD_Connection* connection, Connection& c, Response& response)
    {
        {
            std::lock_guard lock(mutex);
            if (c.refused)
                return MHD_NO;  // the watchdog has already ended it
            c.phase = Connection::Phase::Done;
        }
        std::string().swap(c.request.body);
        if (response.noAnswer)
            return MHD_NO;
        MHD_Response* r = nullptr;
        if (response.cutAfterHalf && !response.m_file) {
            auto* body = new std::string(std::move(response.body));
            r = MHD_create_response_from_callback(body->size(), 64 * 1024, &Impl::readHalf, body, &Impl::freeBody);
            if (!r)
                delete body;
        } else if (response.m_file) {
            const int fd = response.m_file->fd;
            r = response.m_file->size > 0 ? MHD_create_response_from_fd64(uint64_t(response.m_file->size), fd)
                                          : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            if (r && response.m_file->size > 0)
                response.m_file->fd = -1;  // the library closes it with the answer
        } else {
            r = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        if (!r)
            return MHD_NO;
        for (const auto& [name, value] : response.headers)
            MHD_add_response_header(r, name.c_str(), value.c_str());
        // One request per connection: the terminals close after each answer anyway.
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), r);
        MHD_destroy_response(r);
        if (queued == MHD_YES)
            c.afterAnswer = std::move(response.afterAnswer);
        return queued;
    }

    static void onCompleted(void* cls, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode code)
    {
        auto* self = static_cast<Impl*>(cls);
        auto* c = static_cast<Connection*>(*requestContext);
        if (!c || !c->afterAnswer)
            return;
        self->workers->post([work = std::move(c->afterAnswer), sent = code == MHD_REQUEST_TERMINATED_COMPLETED_OK] {
            work(sent);
        });
        c->afterAnswer = nullptr;
    }

    bool start(Socket listener);
};

bool HardenedHttpServer::Impl::start(Socket listener)
{
    workers = std::make_unique<WorkerPool>(limits.workerThreads);
    if (limits.handlerThreads > 0)
        handlerThreads = std::make_unique<WorkerPool>(limits.handlerThreads, false);
    const int idleMs = std::max({limits.readTimeoutMs, limits.writeTimeoutMs, 1});
    // The library counts whole seconds; the finer read limits are the watchdog's.
    const unsigned idleSeconds = unsigned((idleMs + 999) / 1000);
    MHD_OptionItem options[] = {
        {MHD_OPTION_LISTEN_SOCKET, intptr_t(listener), nullptr},
        // The limit proper is kept in onConnection(); the library's is only a backstop.
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(std::max(limits.maxConnections, 1)) * 2, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(idleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(std::max(limits.maxHeadBytes, 4096)), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::onConnection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::onCompleted), this},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::onRequestLine), this},
#ifndef _WIN32
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
#endif
        {limits.ioThreads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, intptr_t(limits.ioThreads), nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
#ifndef _WIN32
    // Streaming a file with sendfile() raises SIGPIPE when the peer hangs up. The I/O
    // threads are born with it blocked, so it stays pending on them and kills nothing; the
    // rest of the process keeps its own signal handling.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
#endif
    // Turbo: besides reading and writing before polling, the library then leaves a closing
    // socket fully open until it is released, so that onConnection() can still answer.
    const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_TURBO | (handlerThreads ? MHD_ALLOW_SUSPEND_RESUME : 0);
    daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onAccess, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    if (!daemon) {
        workers.reset();
        handlerThreads.reset();
        return false;
    }
    watchdog = std::thread([this] { watch(); });
    return true;
}

HardenedHttpServer::HardenedHttpServer(const Limits& limits, std::string refusalContentType, HeadHandler onHead,
                                       Handler onRequest)
    : d(std::make_unique<Impl>())
{
    d->limits = limits;
    d->refusalType = std::move(refusalContentType);
    d->onHead = std::move(onHead);
    d->onRequest = std::move(onRequest);
}

HardenedHttpServer::~HardenedHttpServer() { stop(); }

bool HardenedHttpServer::listen(const QString& address, quint16 port, QString& error)
{
    const auto fail = [&](int code) {
        const QString reason = code ? QString::fromStdString(std::system_category().message(code)) : QStringLiteral("unknown error");
        error = QStringLiteral("Could not bind socket %1:%2: %3").arg(address).arg(port).arg(reason);
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.toLatin1().constData(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return fail(EINVAL);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(found, freeaddrinfo);

    const Socket s = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (s == kNoSocket)
        return fail(lastSocketError());
    int yes = 1;
    // SO_REUSEADDR only: with SO_REUSEPORT a second server would "bind" the same port and
    // silently share the terminals' connections, where a port in use must fail.
#ifdef _WIN32
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (::bind(s, found->ai_addr, socklen_t(found->ai_addrlen)) != 0 || ::listen(s, SOMAXCONN) != 0) {
        const int code = lastSocketError();
        closeSocket(s);
        return fail(code);
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    const quint16 boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (!d->start(s)) {
        closeSocket(s);
        return fail(lastSocketError());
    }
    d->boundPort = boundPort;
    return true;
}

bool HardenedHttpServer::isListening() const { return d->daemon != nullptr; }

quint16 HardenedHttpServer::port() const { return d->daemon ? d->boundPort : 0; }

void HardenedHttpServer::stop()
{
    if (!d->daemon)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->watchdogStop = true;
        d->stopping = true;
    }
    d->watchdogWake.notify_all();
    d->watchdog.join();
    // Handlers still running finish and resume their connections: the library must not be
    // stopped while one is suspended.
    if (d->handlerThreads)
        d->handlerThreads->stop();
    // Closes the listening socket and every connection, waiting for the I/O threads.
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    d->workers->stop();
}
