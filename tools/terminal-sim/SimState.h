#pragma once

// What a simulated terminal keeps: persons with their faces, recognition records, settings,
// the interface password and a few counters, with the JSON view GET /sim/state shows.
// Not thread-safe: the simulator guards it with one lock. Private to the simulator.

#include "SimReply.h"
#include "TerminalSim.h"
#include "VlFaceDriverApi.h"

#include <QString>

#include <memory>
#include <vector>

class SimOutbound;

namespace vlsim {

class SimState {
public:
    struct Face {
        QString faceId;
        Json picture;
    };
    struct Person {
        QString id;
        Json record;  // TAnsw_Person members as the terminal stored them
        qint64 createTime = 0;
        std::vector<Face> faces;
    };
    struct Record {
        QString id;
        QString personId;
        QString name;
        qint64 time = 0;
    };

    explicit SimState(const TerminalSim::Options& options);

    // Puts every setting back as a new terminal has it (persons and records stay).
    void resetSettings();
    // Adds `count` records of five persons, one a minute from the start of 2024.
    void seedRecords(int count);

    Person* findPerson(const QString& id);
    int faceCount() const;
    qint64 terminalTime() const;  // now, on the terminal's clock
    Json personJson(const Person& p) const;
    static Json recordJson(const Record& r);
    // The address set for a kind of callback ("deviceHeartBeat", ...); empty when none.
    QString callbackUrl(const char* kind) const;
    // The body of one heartbeat.
    Json heartbeatJson() const;
    // Everything, as GET /sim/state shows it.
    Json json(quint16 port, const SimOutbound& outbound) const;

    const TerminalSim::Options options;
    QString pass;
    QString deviceKey;
    QString version = QStringLiteral("VL-Sim 1.0");
    int restarts = 0;
    int resets = 0;
    int commands = 0;
    qint64 clockOffsetMs = 0;
    QString timeZone = QStringLiteral("GMT+3");
    std::unique_ptr<TAnsw_DeviceConfig> config;
    std::unique_ptr<TAnsw_TempConfig> tempConfig;
    Json settings;  // mask, hardware, network, screen and the other plain settings
    std::vector<Person> persons;
    std::vector<Record> records;
    int nextPersonSeq = 1;
    int nextFaceSeq = 1;
    int nextRecordSeq = 1;
};

}  // namespace vlsim
