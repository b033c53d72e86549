#pragma once

#include <QString>

#include <memory>
#include <vector>

// A stand-in for one face-recognition terminal: a real HTTP server that speaks the
// terminal's interface, for tests, demos and benchmarks on loopback.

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
        QString pass = QStringLiteral("58061937");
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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Several terminals on consecutive loopback addresses: first, first+1, ... each on `port`.
class TerminalSimFarm {
public:
    bool start(int count, const QString& firstAddress, quint16 port, const QString& pass, QString* error = nullptr);
    void stop();
    std::vector<std::unique_ptr<TerminalSim>>& terminals() { return m_terminals; }

private:
    std::vector<std::unique_ptr<TerminalSim>> m_terminals;
};
