#pragma once

#include "Thread.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>

class TVlConnectionPool;

// A contiguous part of the employee list, as 1-based record numbers; empty when stop < start.
struct TSlice {
    qint32 start = 1;
    qint32 stop = 0;
    bool operator==(const TSlice&) const = default;
};

// How one worker's part of a run went.
struct TWorkerReport {
    qint32 id = 0;
    QString ip;
    qint64 comparisons = 0;
    qint64 failed = 0;            // comparisons without a score
    qint64 terminalFailures = 0;  // of those, the terminal's own (no answer, password refused)
    bool gaveUp = false;          // the slice was ended early because the terminal kept failing
    bool stopped = false;
    // The terminal kept the worker from doing its part.
    bool terminalFailed() const { return gaveUp || terminalFailures > 0; }
};

// One photo-uniqueness run without its window: counts the active employees, gives every
// terminal a slice of them, runs one worker per terminal and keeps the running-worker count
// and the progress. Lives on a thread with an event loop (the window's, or the command
// line's); every signal is emitted there.
class TAnalysisRun : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString pass;              // the terminals' interface password
        qint32 fotoNum = 1;        // which photo of each employee (1 to 5)
        qint32 limit = 90;         // threshold: a pair is reported from this score up
        qint64 photoCacheBytes = TFaceCheck::DefaultPhotoCacheBytes;
        int timeoutMs = 0;         // per comparison; 0: the terminal timeout every client uses
    };

    explicit TAnalysisRun(std::shared_ptr<TVlConnectionPool> pool, QObject* parent = nullptr);
    ~TAnalysisRun() override;  // stops and waits for every worker still running

    // Counts the active employees into EmpCnt and sets the progress to 0 of them; throws
    // EDatabaseError.
    qint32 CountEmployees();
    qint32 EmpCnt() const { return FEmpCnt; }
    // The same with a count made elsewhere (off the thread this object lives on).
    void SetEmpCnt(qint32 count);

    // The database the next run reads. Workers still running keep the one they started with.
    void SetPool(std::shared_ptr<TVlConnectionPool> pool) { m_pool = std::move(pool); }
    const std::shared_ptr<TVlConnectionPool>& Pool() const { return m_pool; }

    // Slices of `total` employees for `n` terminals: ceil(total / n) each, the last ones
    // possibly past the end.
    static QList<TSlice> Slices(qint32 total, qint32 n);

    // Logs the start, sets the progress to 0 of EmpCnt and starts one worker per address.
    void Start(const QStringList& ips, const Settings& settings);
    // Stops any run still going, then starts one worker per address on its slice of `total`.
    void StartThreads(qint32 total, const QStringList& ips, const Settings& settings);
    // Tells the current workers to stop (last created first) and forgets them; does not wait.
    void StopThreads();
    // StopThreads, then resets the progress.
    void Stop();

    // The bookkeeping the workers report into.
    void SetThrCount(qint64 cnt);
    void SetProgress(qint64 cnt, qint64 total);

    qint64 ThrCount() const { return m_thrCount; }
    qint64 ProgressTotal() const { return m_progressTotal; }
    qint64 ProgressCompleted() const { return m_progressCompleted; }
    int ProgressPercent() const;

    // The workers of the current run, in creation order (empty before a run and after a stop).
    QList<TFaceCheck*> ThreadList() const;
    // Every worker that ended during this object's life, in the order they ended.
    QList<TWorkerReport> WorkerReports() const { return m_reports; }
    // Photo queries of the workers that ended during this object's life, per worker.
    QList<qint64> FinishedWorkerPhotoQueries() const { return m_finishedPhotoQueries; }

signals:
    void resultRow(const TInfo& info);
    void logLine(const QString& line);
    void progressChanged(qint64 completed, qint64 total, int percent);
    void threadCountChanged(qint64 count);
    // The running-worker count came back to zero. A worker with an empty slice may count
    // itself in and out before the others have counted themselves in, so this can come early.
    void finished();
    // Every worker of the current run has ended (not emitted for stopped runs).
    void runEnded();
    void workerEnded(const TWorkerReport& report);

private:
    struct Worker;
    void retire(TFaceCheck* worker);

    std::shared_ptr<TVlConnectionPool> m_pool;
    qint32 FEmpCnt = 0;
    qint64 m_thrCount = 0;
    qint64 m_progressTotal = 0;
    qint64 m_progressCompleted = 0;
    std::list<std::unique_ptr<Worker>> m_workers;  // every worker not yet ended, current or stopped
    QList<TFaceCheck*> m_threadList;
    QList<qint64> m_finishedPhotoQueries;
    QList<TWorkerReport> m_reports;
};
