#pragma once

#include "Defaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A stand-in for one face-recognition terminal: a real HTTP server that speaks the
// terminal's interface and keeps a terminal's state (persons, faces, records, settings),
// for tests, demos and benchmarks on loopback. GET /sim/state shows that state as JSON;
// POST /sim/faults changes the faults below. Neither path belongs to the terminal's interface.

// Ways to misbehave, for tests of the client's fault handling.
struct SimFaults {
    int delayMs = 0;              // wait before answering
    bool hang = false;            // accept and never answer (until stopped or told otherwise)
    int status = 0;               // answer every command with this HTTP status ...
    QString body;                 // ... and this body
    bool closeMidAnswer = false;  // announce a full answer, send half of it, close
};

class TerminalSim {
public:
    struct Options {
        QString address = QStringLiteral("127.0.0.2");
        quint16 port = 8090;  // 0 picks a free port
        QString pass = vldefaults::terminalPassword();
        int records = 0;                 // recognition records seeded at start, one a minute
        int pageSize = 1000;             // most records one find answer lists
        bool hardwareInterface = true;   // false: "/device/setHardWareInterface" does not exist
        int threads = 4;                 // threads working out answers (a delay or hang holds one); kept small for farms
    };

    explicit TerminalSim(Options options);
    ~TerminalSim();
    TerminalSim(const TerminalSim&) = delete;
    TerminalSim& operator=(const TerminalSim&) = delete;

    // Binds and starts serving on a thread of its own; false (and *error) when it cannot bind.
    bool start(QString* error = nullptr);
    void stop();

    QString address() const;
    quint16 port() const;
    QString hostPort() const;  // "127.0.0.2:8090"

    void setFaults(const SimFaults& faults);
    SimFaults faults() const;
    QString password() const;

    // The terminal's state as JSON text (also served at GET /sim/state).
    QString stateJson() const;

    // Called (outside the state lock) after a command was answered with success, with its
    // path and form fields in wire order; for modes that act on what a command set.
    using CommandHook = std::function<void(const QString& path, const std::vector<std::pair<QString, QString>>& fields)>;
    void setCommandHook(CommandHook hook);

    // Posts a heartbeat every `seconds` to the heartbeat address set by the client (loopback
    // addresses only); the count shows in the state as "heartbeatsSent".
    void startHeartbeat(int seconds);
    // Posts `body` to the event callback address set by the client (also POST /sim/event).
    bool postEvent(const QByteArray& body, QString* error = nullptr);

    // The similarity "/photoComparison" answers for two encoded pictures, in [0, 0.9999];
    // a negative value when the first (-1) or second (-2) cannot be decoded.
    static double photoSimilarity(const QByteArray& picture1, const QByteArray& picture2);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Several terminals on consecutive loopback addresses: first, first+1, ... each on `port`.
class TerminalSimFarm {
public:
    bool start(int count, const QString& firstAddress, quint16 port, const QString& pass, QString* error = nullptr);
    // Every terminal gets `options` with its own address (options.address is the first).
    bool start(int count, const TerminalSim::Options& options, QString* error = nullptr);
    void stop();
    std::vector<std::unique_ptr<TerminalSim>>& terminals() { return m_terminals; }

private:
    std::vector<std::unique_ptr<TerminalSim>> m_terminals;
};
