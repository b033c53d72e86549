/*
 * Runs a check split across terminals, with one TFaceCheck thread per address, each given a
 * 1-based slice of the employee count. Each thread's callbacks feed log lines, result rows,
 * progress and a running-worker count back out as signals. CountEmployees or SetEmpCnt sets the
 * count that Start divides, and StartThreads first stops any earlier run. Each worker remembers
 * how much it added to the running count so that StopThreads can take that share off. A thread's
 * finished signal retires it into a report, and runEnded fires when the last listed thread ends.
 */
#include "AnalysisRun.h"

#include "DateTimeText.h"
#include "DbConnection.h"

#include <algorithm>

// Owns one thread, and that thread's threshold callback holds a raw pointer to this Worker, so it
// must stay in m_workers until retire erases it.
struct TAnalysisRun::Worker {
    std::unique_ptr<TFaceCheck> thread;
    qint64 counted = 0;  // what this worker added to the running-worker count
};

TAnalysisRun::TAnalysisRun(std::shared_ptr<TVlConnectionPool> pool, QObject* parent)
    : QObject(parent), m_pool(std::move(pool))
{
}

TAnalysisRun::~TAnalysisRun()
{
    for (auto& w : m_workers)
        w->thread->Terminate();
    m_workers.clear();  // each waits for its thread; stopped workers no longer wait for us
}

qint32 TAnalysisRun::CountEmployees()
{
    SetEmpCnt(countActiveEmployees(*m_pool));
    return FEmpCnt;
}

void TAnalysisRun::SetEmpCnt(qint32 count)
{
    FEmpCnt = count;
    SetProgress(0, FEmpCnt);
}

QList<TSlice> TAnalysisRun::Slices(qint32 total, qint32 n)
{
    QList<TSlice> slices;
    if (n <= 0)
        return slices;
    total = std::max(total, 0);
    // Ceiling division: total 10 over n 3 gives chunk 4 and slices 1–4, 5–8 and 9–12, so the last
    // slice may run past total; the qint64 keeps total + n - 1 from overflowing.
    const qint64 chunk = n == 1 ? total : (qint64(total) + n - 1) / n;
    for (qint32 k = 0; k < n; ++k)
        slices.append({qint32(1 + k * chunk), qint32((k + 1) * chunk)});
    return slices;
}

void TAnalysisRun::Start(const QStringList& ips, const Settings& settings)
{
    emit logLine(currentDateTimeText() + QStringLiteral(" Старт проверки"));
    SetProgress(0, FEmpCnt);
    // Divides the count last set by CountEmployees or SetEmpCnt.
    StartThreads(FEmpCnt, ips, settings);
}

void TAnalysisRun::StartThreads(qint32 total, const QStringList& ips, const Settings& settings)
{
    StopThreads();
    const QList<TSlice> slices = Slices(total, qint32(ips.size()));
    for (qint32 k = 0; k < qint32(ips.size()); ++k) {
        auto worker = std::make_unique<Worker>();
        Worker* w = worker.get();
        w->thread = std::make_unique<TFaceCheck>(ips[k], settings.pass, settings.fotoNum, settings.limit,
                                                 slices[k].start, slices[k].stop, k, true, m_pool);
        TFaceCheck* t = w->thread.get();
        t->setPhotoCacheBytes(settings.photoCacheBytes);
        if (settings.timeoutMs > 0)
            t->setTerminalTimeoutMs(settings.timeoutMs);
        t->SetSetCommment([this](const QString& s) { emit logLine(s); });
        t->SetSetInfo([this](const TInfo& info) { emit resultRow(info); });
        t->SetSetPrg([this](qint64 cnt, qint64 all) { SetProgress(cnt, all); });
        t->SetSetThr([this, w](qint64 cnt) {
            w->counted += cnt;
            SetThrCount(cnt);
        });
        connect(t, &QThread::finished, this, [this, t] { retire(t); });
        m_workers.push_back(std::move(worker));
        m_threadList.append(t);
        t->start();
    }
}

void TAnalysisRun::StopThreads()
{
    if (m_threadList.isEmpty())
        return;
    qint64 stoppedShare = 0;
    for (auto it = m_threadList.crbegin(); it != m_threadList.crend(); ++it) {
        (*it)->Terminate();
        const auto w = std::find_if(m_workers.begin(), m_workers.end(),
                                    [t = *it](const auto& worker) { return worker->thread.get() == t; });
        if (w != m_workers.end()) {
            stoppedShare += (*w)->counted;
            (*w)->counted = 0;
        }
    }
    // Stopped workers stay in m_workers until their finished signal arrives; with the list already
    // empty, their retire no longer emits runEnded.
    m_threadList.clear();
    // A stopped worker never reports its end; take its share off the count here, or the next
    // run would never count down to zero.
    if (stoppedShare != 0) {
        m_thrCount -= stoppedShare;
        emit threadCountChanged(m_thrCount);
    }
}

void TAnalysisRun::Stop()
{
    StopThreads();
    SetProgress(0, 0);
}

void TAnalysisRun::SetThrCount(qint64 cnt)
{
    m_thrCount += cnt;
    emit threadCountChanged(m_thrCount);
    // Reached whenever the count falls to zero or below, so it can fire again if workers add to
    // the count afterwards.
    if (m_thrCount <= 0) {
        SetProgress(0, 0);
        emit logLine(currentDateTimeText() + QStringLiteral(" Проверка закончена"));
        emit finished();
    }
}

void TAnalysisRun::SetProgress(qint64 cnt, qint64 total)
{
    // A negative value keeps what it would replace, except that a negative cnt adds its magnitude:
    // SetProgress(-1, -1) counts one more done and keeps the total.
    if (total >= 0)
        m_progressTotal = total;
    if (cnt >= 0)
        m_progressCompleted = cnt;
    else
        m_progressCompleted += -cnt;
    emit progressChanged(m_progressCompleted, m_progressTotal, ProgressPercent());
}

int TAnalysisRun::ProgressPercent() const
{
    if (m_progressTotal <= 0)
        return 0;
    // For example, 3 of 8 gives 37; the result is held at 100 if the completed count overruns the
    // total.
    return int(std::min<qint64>(100, m_progressCompleted * 100 / m_progressTotal));
}

QList<TFaceCheck*> TAnalysisRun::ThreadList() const { return m_threadList; }

void TAnalysisRun::retire(TFaceCheck* thread)
{
    // True only when this thread was still listed and was the last one left in the list.
    const bool lastOfRun = m_threadList.removeOne(thread) && m_threadList.isEmpty();
    const auto it = std::find_if(m_workers.begin(), m_workers.end(),
                                 [thread](const auto& worker) { return worker->thread.get() == thread; });
    if (it != m_workers.end()) {
        m_finishedPhotoQueries.append(thread->photoQueries());
        TWorkerReport report;
        report.id = thread->ThreaadID();
        report.ip = thread->Ip();
        report.comparisons = thread->comparisons();
        report.failed = thread->failedComparisons();
        report.terminalFailures = thread->terminalFailures();
        report.gaveUp = thread->gaveUp();
        report.stopped = thread->Terminated();
        m_reports.append(report);
        // Destroys the finished thread's Worker, after every figure for the report has been read
        // from it.
        m_workers.erase(it);
        emit workerEnded(report);
    }
    if (lastOfRun)
        emit runEnded();
}
