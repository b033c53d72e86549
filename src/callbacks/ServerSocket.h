#pragma once

// The socket and file services of the hardened server that differ between systems:
// ServerSocketPosix.cpp and ServerSocketWindows.cpp, one of which CMake builds.

#include <microhttpd.h>

#include <QString>

#include <string>

namespace serversocket {

// A listening TCP socket on a numeric address ("0.0.0.0", "::", "127.0.0.2"); port 0 picks a
// free one, told in `boundPort`. Another listener on the same address and port makes it fail:
// a port in use must never be shared. On failure MHD_INVALID_SOCKET, and `error` says
// "Could not bind socket ADDR:PORT: reason".
MHD_socket openListener(const QString& address, quint16 port, quint16& boundPort, QString& error);
// Why the last socket call of this thread failed.
QString lastSocketErrorText();
void closeSocket(MHD_socket socket);

// Writes what fits of `bytes` without blocking and without a signal when the peer has gone,
// then shuts both directions of the connection.
void sendAndShutDown(MHD_socket socket, const std::string& bytes);

// A regular file opened for reading, with its size; -1 when it cannot be opened or is not a
// regular file.
int openRegularFile(const QString& path, long long& size);
void closeFile(int fd);

// Where a peer hanging up raises a signal (SIGPIPE), the threads started while this lives are
// born with it blocked; the rest of the process keeps its own signal handling. Nothing to do
// where the system raises no such signal.
class QuietPeerHangUps {
public:
    QuietPeerHangUps();
    ~QuietPeerHangUps();
    QuietPeerHangUps(const QuietPeerHangUps&) = delete;
    QuietPeerHangUps& operator=(const QuietPeerHangUps&) = delete;

    // Whether the library must be told that the program handles that signal.
    static bool signalRaised();

private:
    struct Saved;
    Saved* m_saved = nullptr;
};

}  // namespace serversocket
