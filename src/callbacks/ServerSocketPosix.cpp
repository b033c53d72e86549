/*
 * Implements the POSIX side of the server's system services: a listening socket from a numeric
 * address, error texts from errno, a last non-blocking send followed by a shutdown, a regular file
 * opened with its size, and SIGPIPE blocked for threads started while a QuietPeerHangUps lives.
 * Sockets and files are opened close-on-exec, so programs started by this process inherit neither.
 */
#include "ServerSocket.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace serversocket {

namespace {
// std::system_category maps an errno value to the system's own message for it.
QString errorText(int code) { return QString::fromStdString(std::system_category().message(code)); }
}  // namespace

MHD_socket openListener(const QString& address, quint16 port, quint16& boundPort, QString& error)
{
    // Every failure below returns through here, so `error` always names the address and port as
    // given, e.g. "Could not bind socket :::80: reason" for "::" and 80.
    const auto fail = [&](const QString& reason) {
        error = QStringLiteral("Could not bind socket %1:%2: %3").arg(address).arg(port).arg(reason);
        return MHD_INVALID_SOCKET;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags keep getaddrinfo from looking up any name, so a host name fails. AF_UNSPEC
    // lets the form of the address choose IPv4 or IPv6.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    // getaddrinfo reports its own codes rather than errno, so every failure here is told as
    // EINVAL.
    if (getaddrinfo(address.toLatin1().constData(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return fail(errorText(EINVAL));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(found, freeaddrinfo);

    const int s = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (s < 0)
        return fail(errorText(errno));
    fcntl(s, F_SETFD, FD_CLOEXEC);
    // SO_REUSEADDR only: with SO_REUSEPORT a second server would "bind" the same port and
    // silently share the terminals' connections.
    int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // errno is saved before close, which could overwrite it.
    if (::bind(s, found->ai_addr, found->ai_addrlen) != 0 || ::listen(s, SOMAXCONN) != 0) {
        const int code = errno;
        ::close(s);
        return fail(errorText(code));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Reads back the port really bound, which differs from `port` only when 0 was asked for.
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return s;
}

QString lastSocketErrorText() { return errorText(errno); }

void closeSocket(MHD_socket socket) { ::close(socket); }

void sendAndShutDown(MHD_socket socket, const std::string& bytes)
{
    // MSG_NOSIGNAL keeps a gone peer from raising SIGPIPE. MSG_DONTWAIT takes only what the socket
    // buffer accepts; the rest is dropped.
    if (!bytes.empty())
        ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_RDWR);
}

int openRegularFile(const QString& path, long long& size)
{
    if (path.isEmpty())
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // fstat checks the descriptor already opened, so the type tested is that of the file that will
    // be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size;
    return fd;
}

void closeFile(int fd) { ::close(fd); }

struct QuietPeerHangUps::Saved {
    sigset_t previous;
};

// Streaming a file with sendfile() raises SIGPIPE when the peer hangs up: on threads born
// with it blocked it stays pending and kills nothing.
QuietPeerHangUps::QuietPeerHangUps() : m_saved(new Saved)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks SIGPIPE on the calling thread, and threads created afterwards inherit that mask. The
    // destructor restores the saved mask on whichever thread runs it, so it must run on the
    // creating thread.
    pthread_sigmask(SIG_BLOCK, &pipe, &m_saved->previous);
}

QuietPeerHangUps::~QuietPeerHangUps()
{
    pthread_sigmask(SIG_SETMASK, &m_saved->previous, nullptr);
    delete m_saved;
}

bool QuietPeerHangUps::signalRaised() { return true; }

}  // namespace serversocket
