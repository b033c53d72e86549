/*
 * Wraps one TBatchJob at a time in a Run and relays its row and log signals to the window. It
 * counts as busy while a Run exists or holds are above zero, and signals only changes. finished()
 * clears the Run before calling its callback, so that callback may start the next job.
 */
#include "RowRunner.h"

TRowRunner::TRowRunner(QObject* parent) : QObject(parent) {}

TRowRunner::~TRowRunner() { shutdown(); }

bool TRowRunner::isBusy() const { return m_busy; }

void TRowRunner::updateBusy()
{
    const bool busy = m_run || m_holds > 0;
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void TRowRunner::hold()
{
    ++m_holds;
    updateBusy();
}

void TRowRunner::release()
{
    if (m_holds > 0)
        --m_holds;
    updateBusy();
}

void TRowRunner::start(QList<TBatchTarget> targets, int jobs, TBatchClientState state, TBatchJob::RowAction action,
                       RowDone onRow, Then then, int progressRows)
{
    // Chains start from the callback, after m_run has been cleared.
    Q_ASSERT(!m_run);
    auto run = std::make_unique<Run>();
    // Copied before targets moves into the job, so rowFinished can map rows back.
    run->targets = targets;
    run->done = QList<bool>(targets.size(), false);
    run->progressRows = progressRows;
    run->onRow = std::move(onRow);
    run->then = std::move(then);
    run->job = std::make_unique<TBatchJob>(std::move(targets), jobs, std::move(state), std::move(action));
    TBatchJob* job = run->job.get();
    connect(job, &TBatchJob::logLine, this, &TRowRunner::logLine);
    connect(job, &TBatchJob::rowFinished, this, &TRowRunner::rowFinished);
    // Queued, so the handler that destroys the job runs from the event loop and not inside the
    // job's own emit.
    connect(job, &TBatchJob::finished, this, &TRowRunner::finished, Qt::QueuedConnection);
    m_run = std::move(run);
    updateBusy();
    if (progressRows > 0 && !m_run->targets.isEmpty()) {
        emit progress(0, progressRows);
        emit progress(m_run->targets.first().row, -1);
    }
    job->start();
}

void TRowRunner::rowFinished(int row, const TBatchRowResult& result)
{
    // Rows of a job that was shut down arrive after it is gone: the sender tells.
    if (!m_run || sender() != m_run->job.get())
        return;
    Run& r = *m_run;
    // An index into targets, not a list row: for rows 3, 5 and 7, row 5 is index 1, and a row not
    // among them is dropped.
    const qsizetype i = std::distance(r.targets.cbegin(), std::find_if(r.targets.cbegin(), r.targets.cend(),
                                                                         [row](const TBatchTarget& t) { return t.row == row; }));
    if (i == r.targets.size())
        return;
    r.done[i] = true;
    if (r.onRow)
        r.onRow(r.targets[i], result);
    if (r.progressRows > 0) {
        // As a sequential run shows it: the rows before the first one still going.
        const qsizetype first = r.done.indexOf(false);
        if (first >= 0)
            emit progress(r.targets[first].row, -1);
    }
}

void TRowRunner::finished()
{
    if (!m_run || sender() != m_run->job.get())
        return;
    std::unique_ptr<Run> run = std::move(m_run);
    // Keeps busy true through the callback, so a chain that starts its next job signals no false
    // in between.
    ++m_holds;  // the chain's next step decides whether commands stay waiting
    emit jobEnded(*run->job);
    if (run->progressRows > 0)
        emit progress(0, 0);
    const bool stopped = run->job->isCancelled();
    Then then = std::move(run->then);
    run.reset();
    if (then)
        then(stopped);
    --m_holds;
    updateBusy();
}

void TRowRunner::stop()
{
    if (m_run)
        m_run->job->cancel();
}

void TRowRunner::shutdown()
{
    if (!m_run)
        return;
    m_run->job->cancel();
    m_run.reset();  // waits for the requests in flight
    // Holds are dropped too, so commands stop waiting.
    m_holds = 0;
    updateBusy();
}
