#pragma once

// The workstation's own HTTP server: terminals fetch firmware from it under "/GetFw/" and
// post their callbacks to it.

#include "HardenedHttpServer.h"
#include "SharedTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TVlFaceDriverHttpServer {
public:
    // Told once a firmware download has been written out in full (a cut-off one is not),
    // with the downloader's address and the byte count; runs on an event thread after the
    // answer is out, and may run concurrently. Lets an owner see who has the file.
    using FirmwareSentProc = std::function<void(const QString& Ip, qint64 Bytes)>;

    struct Options {
        QString address = QStringLiteral("0.0.0.0");  // all local IPv4 addresses
        quint16 port = 8091;                          // 0 picks a free port (see Port())
        int threads = 2;                              // I/O threads; none is held by a slow client
        int eventThreads = 4;                         // threads running the owner's procedures
        int maxConnections = 4096;                    // open at once; further ones are closed at once
        int readTimeoutMs = 5000;                     // time allowed for the request line; longest silence in a body
        int requestDeadlineMs = 60000;                // longest time to read one whole request
        int writeTimeoutMs = 10000;                   // longest stall while an answer is sent
        int maxHeadBytes = 32 * 1024;                 // request line and headers; more is refused
        qint64 maxBodyBytes = 16 * 1024 * 1024;       // larger callback bodies are refused with 413
        // Attached before the server listens, so that no early request goes unreported.
        TFdOnCallBack onCallBack;
        FirmwareSentProc onFirmwareSent;
    };

    // Starts listening at once. A failure to listen is passed to onLog (given here so that
    // it is not lost) and leaves an object that does not listen.
    explicit TVlFaceDriverHttpServer(quint16 FPort, TFdLogProc onLog = {});
    explicit TVlFaceDriverHttpServer(const Options& options, TFdLogProc onLog = {});
    // Stops listening, closes open connections and runs the events still waiting.
    ~TVlFaceDriverHttpServer();
    TVlFaceDriverHttpServer(const TVlFaceDriverHttpServer&) = delete;
    TVlFaceDriverHttpServer& operator=(const TVlFaceDriverHttpServer&) = delete;

    // Full path of the firmware file served under "/GetFw/"; read when a download starts.
    QString Fw() const;
    void SetFw(const QString& value);

    TFdLogProc OnLog() const;
    void SetOnLog(TFdLogProc value);

    // Runs on an event thread after the terminal has its answer, never on the threads that
    // serve connections; may run concurrently (with one event thread, in arrival order).
    TFdOnCallBack OnCallBack() const;
    void SetOnCallBack(TFdOnCallBack value);

    FirmwareSentProc OnFirmwareSent() const;
    void SetOnFirmwareSent(FirmwareSentProc value);

    bool IsListening() const;
    quint16 Port() const;  // the port actually bound; 0 when not listening

    // The answer to one request as read off the wire, and the work attached to it (the
    // owner's event in res.afterAnswer): what the connections get, without a socket.
    void Answer(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res);

    // The workstation's IP addresses, one per line, in the order the system reports them.
    static QStringList GetLocalAdres();

    // Milliseconds since 1970-01-01 UTC; the millisecond part is cut off (toward zero).
    static QDateTime UnixMsecToDateTime(qint64 Milliseconds, bool ToLocal);
    // The same from decimal text; anything but a signed 64-bit integer raises EConvertError.
    static QDateTime UnixMsecToDateTime(const QString& Milliseconds, bool ToLocal);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
