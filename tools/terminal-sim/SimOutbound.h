#pragma once

// What a simulated terminal sends on its own: it fetches firmware from the address an
// upgrade names and posts heartbeats and events to the callback addresses it was given.
// Loopback only: any other address is refused, so a simulator never reaches a real network.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SimOutbound {
public:
    struct Firmware {
        QString url;
        QString status;  // "", "fetching", "done", "failed", "refused"
        int httpStatus = 0;
        qint64 size = 0;
        QString sha256;  // lower-case hex of the bytes received
        QString error;
    };

    SimOutbound() = default;
    ~SimOutbound();
    SimOutbound(const SimOutbound&) = delete;
    SimOutbound& operator=(const SimOutbound&) = delete;

    static bool isLoopbackUrl(const QString& url);

    // The terminal's own address: fetches leave from it, so that a server tells the
    // simulated terminals apart as it would tell real ones.
    void setSourceAddress(const QString& address);

    // Starts fetching on a thread of its own; the result shows in firmware().
    void fetchFirmware(const QString& url);
    Firmware firmware() const;

    // POSTs a JSON body; the HTTP status, or -1 (and *error) when nothing was answered.
    static int postJson(const QString& url, const QByteArray& body, QString* error = nullptr);

    // Every `seconds`, posts body() to url() when url() is a loopback address.
    void startHeartbeat(int seconds, std::function<QString()> url, std::function<QByteArray()> body);
    int heartbeatsSent() const;

    // Ends the heartbeat and waits for running fetches.
    void stop();

private:
    mutable std::mutex m_mutex;
    QString m_source;
    std::condition_variable m_wake;
    bool m_stopping = false;
    Firmware m_firmware;
    int m_heartbeats = 0;
    std::vector<std::thread> m_threads;
};
