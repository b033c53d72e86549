#include "HardenedHttpServer.h"
#include "ServerSocket.h"

#include <microhttpd.h>

#include <QByteArray>
#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Socket = MHD_socket;
using namespace serversocket;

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
    const QHostAddress address(info->client_addr);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return (mapped ? QHostAddress(v4) : address).toString().toStdString();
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
    file->fd = openRegularFile(path, file->size);
    if (file->fd < 0)
        return false;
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
        Socket socket = MHD_INVALID_SOCKET;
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
        sendAndShutDown(c.socket, status ? refusal(status) : std::string());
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
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, intptr_t(listener), nullptr},
        // The limit proper is kept in onConnection(); the library's is only a backstop.
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(std::max(limits.maxConnections, 1)) * 2, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(idleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(std::max(limits.maxHeadBytes, 4096)), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::onConnection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::onCompleted), this},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::onRequestLine), this},
    };
    if (QuietPeerHangUps::signalRaised())
        options.push_back({MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr});
    if (limits.ioThreads > 1)
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(limits.ioThreads), nullptr});
    options.push_back({MHD_OPTION_END, 0, nullptr});
    {
        // Streaming a file raises SIGPIPE where a peer hanging up does: the I/O threads are
        // born without it.
        const QuietPeerHangUps quiet;
        // Turbo: besides reading and writing before polling, the library then leaves a
        // closing socket fully open until it is released, so that onConnection() can still
        // answer.
        const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_TURBO | (handlerThreads ? MHD_ALLOW_SUSPEND_RESUME : 0);
        daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onAccess, this, MHD_OPTION_ARRAY, options.data(),
                                  MHD_OPTION_END);
    }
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
    quint16 boundPort = 0;
    const Socket s = openListener(address, port, boundPort, error);
    if (s == MHD_INVALID_SOCKET)
        return false;
    if (!d->start(s)) {
        error = QStringLiteral("Could not bind socket %1:%2: %3").arg(address).arg(port).arg(lastSocketErrorText());
        closeSocket(s);
        return false;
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
