#pragma once

#include "BatchEngine.h"
#include "BatchOps.h"
#include "SharedTypes.h"
#include "VlFaceDriverApi.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One row of the terminal list that a run works on.
struct TBatchTarget {
    int row = 0;   // the list's row, 0-based among the data rows
    QString ip;    // the address as listed
};

// What every worker's client starts from: the window's password and its working records,
// so that each terminal gets exactly what the window's own client would have sent.
struct TBatchClientState {
    int timeoutMs = 0;
    QString pass;
    TAnsw_DeviceConfig config;
    TAnsw_TempConfig tempConfig;
};

// A run of one operation over some rows of the list, off the user-interface thread, on at
// most `jobs` terminals at once. Everything it reports arrives as queued signals on the
// thread that owns the job; it never waits for that thread.
class TBatchJob : public QObject {
    Q_OBJECT
public:
    using RowAction = std::function<TBatchRowResult(TVlFaceDriver& client, const TBatchTarget& target)>;

    TBatchJob(QList<TBatchTarget> targets, int jobs, TBatchClientState start, RowAction action,
              QObject* parent = nullptr);
    ~TBatchJob() override;  // cancels and waits for the run

    void start();
    // No further row is begun; requests in flight end by their own timeout.
    void cancel();
    bool isCancelled() const { return m_cancel.load(); }

    // After finished(): the state of the client that worked on the last row begun, in row
    // order, as the window's own client would hold it after a sequential run.
    const TBatchClientState& finalState() const { return m_final; }
    bool anyBegun() const { return m_lastIndex >= 0; }
    const TBatchTarget& lastTarget() const { return m_targets.at(m_lastIndex); }

signals:
    void rowStarted(int row);
    void rowFinished(int row, const TBatchRowResult& result);
    void logLine(const QString& line);
    void finished();

private:
    void run();

    QList<TBatchTarget> m_targets;
    int m_jobs;
    TBatchClientState m_start;
    RowAction m_action;
    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    int m_lastIndex = -1;
    TBatchClientState m_final;
    std::thread m_thread;
};

Q_DECLARE_METATYPE(TBatchRowResult)
