#include "HostilePeer.h"

#include "AcsSim.h"

#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Sends all of `data`; false once the client has gone or the peer is stopping.
bool sendAll(int fd, const std::string& data, const std::atomic<bool>& stop)
{
    // The stop flag is checked before each send. Together with the 200 ms send timeout set in
    // serve, this lets a blocked writer notice it within about that time.
    size_t sent = 0;
    while (sent < data.size()) {
        if (stop)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;  // the send timeout lets the stop flag be seen
        // Zero, or any error other than a timeout or an interrupt, means the client is gone.
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads the request's head (and whatever else arrived with it).
void readRequestHead(int fd, const std::atomic<bool>& stop)
{
    // The head is only consumed, never parsed. Reading stops at the blank line, at 1 MB, on stop,
    // or when the client closes.
    std::string head;
    char buffer[4096];
    while (!stop && head.find("\r\n\r\n") == std::string::npos && head.size() < 1024 * 1024) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        head.append(buffer, size_t(n));
    }
}

}  // namespace

HostilePeer::HostilePeer(Kind kind) : m_kind(kind)
{
    // If socket, bind or listen fails, m_port stays 0 and no acceptor starts. The destructor
    // allows for that through joinable() and the m_listener check.
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
        return;
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // m_connections is only appended to by this thread, and the destructor reads it only after
    // joining this thread, so the two never touch it at once.
    m_acceptor = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // A timeout or an error just loops back to re-check m_stop.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0)
                m_connections.emplace_back([this, connection] { serve(connection); });
        }
    });
}

HostilePeer::~HostilePeer()
{
    m_stop = true;
    // The acceptor must be joined before m_connections is walked, so that no thread is added
    // during the walk.
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& t : m_connections)
        t.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QString HostilePeer::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

void HostilePeer::serve(int connection)
{
    // 200 ms send and receive timeouts make blocking calls return, so serve notices m_stop.
    timeval timeout{0, 200 * 1000};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    readRequestHead(connection, m_stop);

    // 64 KiB is 65536 bytes, which is 0x10000. That is why the chunk size line below reads
    // "10000".
    const std::string block(64 * 1024, 'a');
    switch (m_kind) {
    case Kind::EndlessChunkedBody: {
        if (!sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", m_stop))
            break;
        const std::string chunk = "10000\r\n" + block + "\r\n";
        while (sendAll(connection, chunk, m_stop)) {
        }
        break;
    }
    case Kind::HugeLengthStreaming:
        if (!sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n", m_stop))
            break;
        // 1073741824 / 65536 = 16384 blocks, exactly the announced Content-Length.
        for (int i = 0; i < 1024 * 1024 * 1024 / int(block.size()) && sendAll(connection, block, m_stop); ++i) {
        }
        break;
    case Kind::EndlessHeaderLine:
        // The header line is never ended with CRLF, so the client has to give up on it by its
        // length.
        if (!sendAll(connection, "HTTP/1.1 200 OK\r\nX-Filler: ", m_stop))
            break;
        while (sendAll(connection, block, m_stop)) {
        }
        break;
    case Kind::EndlessHeaderList: {
        if (!sendAll(connection, "HTTP/1.1 200 OK\r\n", m_stop))
            break;
        std::string lines;
        // One batch of 4096 distinct, well-formed header lines, which is resent for as long as the
        // client reads.
        for (int i = 0; i < 4096; ++i)
            lines += "X-Filler-" + std::to_string(i) + ": a\r\n";
        while (sendAll(connection, lines, m_stop)) {
        }
        break;
    }
    case Kind::Json300MB: {
        const std::string open = R"({"code":"LAN_SUS-0","success":true,"data":")";
        const std::string close = R"("})";
        // 300 MiB, that is 314572800 bytes, covering open, the filler and close together.
        const size_t total = 300u * 1024 * 1024;
        if (!sendAll(connection,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" + open,
                     m_stop))
            break;
        // Filler of 'a' inside the JSON string makes the body exactly total bytes. The closing "}
        // is sent only if all the filler went out.
        size_t left = total - open.size() - close.size();
        while (left > 0 && sendAll(connection, block.substr(0, std::min(left, block.size())), m_stop))
            left -= std::min(left, block.size());
        if (left == 0)
            sendAll(connection, close, m_stop);
        break;
    }
    }
    ::close(connection);
}

struct HostileTlsPeer::Impl {
    QTemporaryDir dir;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    std::atomic<bool> stop{false};
    int port = 0;
};

HostileTlsPeer::HostileTlsPeer(Kind kind) : d(std::make_unique<Impl>())
{
    // The certificate and key files live in d->dir, which lasts as long as the server.
    const SelfSignedPem pem = makeSelfSignedCertificate(QStringLiteral("127.0.0.1"));
    const QString certPath = d->dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = d->dir.filePath(QStringLiteral("key.pem"));
    for (const auto& [path, bytes] : {std::pair{certPath, pem.certificate}, std::pair{keyPath, pem.privateKey}}) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    d->server = std::make_unique<httplib::SSLServer>(certPath.toLocal8Bit().constData(), keyPath.toLocal8Bit().constData());
    // The handler holds a reference to Impl's flag. The destructor joins the listener before Impl
    // goes away.
    std::atomic<bool>& stop = d->stop;
    d->server->Post(".*", [&stop, kind](const httplib::Request&, httplib::Response& res) {
        if (kind == Kind::LongHeaderLine) {
            res.set_header("X-Padding", std::string(16 * 1024 * 1024, 'a'));
            res.set_content("<Envelope/>", "text/xml");
            return;
        }
        // The provider writes 64 KiB of spaces until stop is set or a write fails because the
        // client hung up.
        res.set_chunked_content_provider("text/xml", [&stop](size_t, httplib::DataSink& sink) {
            const std::string block(64 * 1024, ' ');
            while (!stop)
                if (!sink.write(block.data(), block.size()))
                    return false;
            sink.done();
            return true;
        });
    });
    // The kernel picks the port. Listening then runs on its own thread, after the bind.
    d->port = d->server->bind_to_any_port("127.0.0.1");
    d->listener = std::thread([this] { d->server->listen_after_bind(); });
}

HostileTlsPeer::~HostileTlsPeer()
{
    // Stop is set first so that a running content provider leaves its loop. Only then are the
    // server stopped and its thread joined.
    d->stop = true;
    d->server->stop();
    d->listener.join();
}

QString HostileTlsPeer::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(d->port); }
