#pragma once

#include "BatchJob.h"

#include <QObject>

#include <functional>
#include <memory>

// Runs one job at a time over rows of the terminal list, off the user-interface thread, and
// tells the window what to show: rows as they end, the progress field as a sequential run
// would move it, log lines in the order they happen, and whether commands must wait.
class TRowRunner : public QObject {
    Q_OBJECT
public:
    using RowDone = std::function<void(const TBatchTarget& target, const TBatchRowResult& result)>;
    using Then = std::function<void(bool stopped)>;

    explicit TRowRunner(QObject* parent = nullptr);
    ~TRowRunner() override;

    // Starts a job over `targets` on at most `jobs` terminals at once. With `progressRows`
    // above 0 the progress field counts over that many list rows. `then` runs once the job
    // has ended, told whether it was stopped; it may start the next job of a chain.
    void start(QList<TBatchTarget> targets, int jobs, TBatchClientState state, TBatchJob::RowAction action,
               RowDone onRow, Then then, int progressRows);
    // No further row is begun; a chain does not go on.
    void stop();
    // Cancels and waits for the requests in flight.
    void shutdown();

    // Keeps commands waiting across a step that is not a job (asking the server).
    void hold();
    void release();

    bool isBusy() const;

signals:
    void busyChanged(bool busy);
    void progress(int done, int total);  // -1 leaves a number as it was
    void logLine(const QString& line);
    // A job has ended; the window's own client takes over where it ended.
    void jobEnded(const TBatchJob& job);

private:
    void rowFinished(int row, const TBatchRowResult& result);
    void finished();
    void updateBusy();

    struct Run {
        std::unique_ptr<TBatchJob> job;
        QList<TBatchTarget> targets;
        QList<bool> done;
        int progressRows = 0;
        RowDone onRow;
        Then then;
    };
    std::unique_ptr<Run> m_run;
    int m_holds = 0;
    bool m_busy = false;
};
