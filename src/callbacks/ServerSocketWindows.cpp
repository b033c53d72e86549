/*
 * Windows counterparts of the server's system services, using Winsock error codes and the C
 * runtime's wide-character file calls. The listener is bound exclusively, and QuietPeerHangUps
 * does nothing because no signal is raised.
 */
#include "ServerSocket.h"

#include <io.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <system_error>

namespace serversocket {

namespace {
// On Windows std::system_category reads the code as a Win32 error, which covers Winsock codes.
QString errorText(int code) { return QString::fromStdString(std::system_category().message(code)); }
}  // namespace

MHD_socket openListener(const QString& address, quint16 port, quint16& boundPort, QString& error)
{
    const auto fail = [&](const QString& reason) {
        error = QStringLiteral("Could not bind socket %1:%2: %3").arg(address).arg(port).arg(reason);
        return MHD_INVALID_SOCKET;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    // getaddrinfo's own failure code is not passed on; WSAEINVAL is reported instead.
    if (getaddrinfo(address.toLatin1().constData(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return fail(errorText(WSAEINVAL));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(found, freeaddrinfo);

    const SOCKET s = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return fail(errorText(WSAGetLastError()));
    // Exclusive: no other socket may bind the same address and port while this one lives.
    BOOL yes = TRUE;
    // Set before bind, so that bind fails while another socket holds the same address and port.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (::bind(s, found->ai_addr, int(found->ai_addrlen)) != 0 || ::listen(s, SOMAXCONN) != 0) {
        // Read before closesocket, which could reset the thread's last error.
        const int code = WSAGetLastError();
        closesocket(s);
        return fail(errorText(code));
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return s;
}

// Winsock keeps errors per thread in WSAGetLastError, not in errno.
QString lastSocketErrorText() { return errorText(WSAGetLastError()); }

void closeSocket(MHD_socket socket) { closesocket(socket); }

void sendAndShutDown(MHD_socket socket, const std::string& bytes)
{
    if (!bytes.empty())
        ::send(socket, bytes.data(), int(bytes.size()), 0);
    ::shutdown(socket, SD_BOTH);
}

int openRegularFile(const QString& path, long long& size)
{
    if (path.isEmpty())
        return -1;
    // QString's UTF-16 goes straight to _wopen, so names outside the ANSI code page open.
    // _O_BINARY keeps CR LF bytes untranslated.
    const int fd = _wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return -1;
    struct _stat64 st {};
    // _fstat64 gives a 64-bit size, so files over 2 GiB report it correctly.
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return -1;
    }
    size = st.st_size;
    return fd;
}

void closeFile(int fd) { _close(fd); }

// A peer hanging up raises no signal here.
struct QuietPeerHangUps::Saved {};
QuietPeerHangUps::QuietPeerHangUps() = default;
QuietPeerHangUps::~QuietPeerHangUps() = default;
bool QuietPeerHangUps::signalRaised() { return false; }

}  // namespace serversocket
