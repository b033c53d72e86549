#pragma once

// A plain-HTTP server for peers that cannot be trusted to behave: connections are read by a
// few event-driven I/O threads (no thread is held while a client is slow), every request has
// a deadline, the head and the body have size limits, and work that the owner attaches to an
// answer runs on worker threads of its own once the answer is out. It knows nothing of what
// the requests mean; the owner's handlers decide every answer. Keep-alive is off: each
// connection carries one request.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HardenedHttpServer {
public:
    struct Limits {
        int ioThreads = 2;              // threads reading and writing all connections
        int workerThreads = 4;          // threads running the work attached to answers
        int maxConnections = 4096;      // further connections are closed at once
        int readTimeoutMs = 5000;       // time allowed for the request line; silence allowed within a body
        int requestDeadlineMs = 60000;  // longest time from connecting to a whole request
        int writeTimeoutMs = 10000;     // longest stall while an answer is sent
        int maxHeadBytes = 32 * 1024;   // request line and headers together; more is refused
        long long maxBodyBytes = 16 * 1024 * 1024;  // larger bodies are refused with 413
        // Threads of their own for the whole-request handler. 0: it runs on the I/O threads
        // and must not block. Otherwise it may take its time, holding one of these threads
        // and never an I/O thread; the connection then waits for it without a deadline, and
        // stop() waits for handlers still running.
        int handlerThreads = 0;
    };

    struct Request {
        std::string method;
        std::string target;  // as sent: not percent-decoded, query string included
        std::string peerIp;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        bool hasHeader(const char* name) const;
        std::string header(const char* name) const;  // the first of that name (any letter case)
    };

    class Response {
    public:
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Runs on a worker thread after the connection's answer is done; `sent` tells whether
        // all of it was handed to the peer.
        std::function<void(bool sent)> afterAnswer;
        // Announces the whole body, sends the first half of it and ends the connection: a
        // peer that breaks off mid-answer, for tests of clients.
        bool cutAfterHalf = false;
        // Ends the connection without a word.
        bool noAnswer = false;

        // Answers with the file's content, streamed from disk. False when it cannot be opened
        // as a regular file; the response is then unchanged.
        bool setFile(const QString& path);
        long long fileSize() const;

        Response();
        ~Response();
        Response(const Response&) = delete;
        Response& operator=(const Response&) = delete;

    private:
        friend class HardenedHttpServer;
        struct File;
        std::unique_ptr<File> m_file;
    };

    // Called once the head is read. Returning true answers at once: the body is never read.
    // It runs on the I/O threads and must not block; an exception ends the connection
    // without an answer.
    using HeadHandler = std::function<bool(const Request&, Response&)>;
    // Called with the whole request, on the I/O threads or on threads of its own (see
    // Limits::handlerThreads); an exception ends the connection without an answer.
    using Handler = std::function<void(const Request&, Response&)>;

    // `refusalContentType` types the answers the server gives on its own (a cut or too large
    // body, an unreadable or oversized head).
    HardenedHttpServer(const Limits& limits, std::string refusalContentType, HeadHandler onHead, Handler onRequest);
    ~HardenedHttpServer();
    HardenedHttpServer(const HardenedHttpServer&) = delete;
    HardenedHttpServer& operator=(const HardenedHttpServer&) = delete;

    // Binds a numeric address ("0.0.0.0": all IPv4 addresses, "::": all IPv6 ones); port 0
    // picks a free one. On failure `error` says why, with the address and port.
    bool listen(const QString& address, quint16 port, QString& error);
    bool isListening() const;
    quint16 port() const;
    // Stops accepting, waits for handlers still running, closes open connections and runs
    // the attached work still waiting.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
