#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// A loopback peer that answers every request with an answer meant to exhaust the client's
// memory, and keeps writing it until the client hangs up or the peer is destroyed.
class HostilePeer {
public:
    enum class Kind {
        EndlessChunkedBody,    // chunked, 64 KB chunks for ever
        HugeLengthStreaming,   // Content-Length of 1 GB, and the data to go with it
        EndlessHeaderLine,     // one header line that never ends
        EndlessHeaderList,     // short header lines for ever
        Json300MB,             // a well-formed JSON answer of 300 MB
    };

    explicit HostilePeer(Kind kind);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    QString hostPort() const;

private:
    void serve(int connection);

    Kind m_kind;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};

// The same as an HTTPS server (the access-control server's side), answering every POST.
class HostileTlsPeer {
public:
    enum class Kind {
        EndlessChunkedBody,  // chunked, 64 KB chunks for ever
        LongHeaderLine,      // one header line of 16 MB
    };

    explicit HostileTlsPeer(Kind kind = Kind::EndlessChunkedBody);
    ~HostileTlsPeer();
    QString hostPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
