/*
 * Runs the row action for each target on a thread of its own through forEachTerminal. Each
 * worker's client first gets the window's password and records. Row starts, results and log lines
 * are emitted from the worker threads. The client state left by the highest row index is kept
 * under a mutex, so after the run finalState matches what a sequential run would leave. The
 * destructor cancels and joins, so the run ends before the members it reads go away.
 */
#include "BatchJob.h"

#include "VlFaceDriver.h"

#include <exception>

TBatchJob::TBatchJob(QList<TBatchTarget> targets, int jobs, TBatchClientState start, RowAction action,
                     QObject* parent)
    : QObject(parent), m_targets(std::move(targets)), m_jobs(jobs), m_start(std::move(start)),
      m_action(std::move(action))
{
    qRegisterMetaType<TBatchRowResult>();
}

TBatchJob::~TBatchJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void TBatchJob::start() { m_thread = std::thread([this] { run(); }); }

void TBatchJob::cancel() { m_cancel = true; }

void TBatchJob::run()
{
    const auto setup = [this](TVlFaceDriver& client) {
        client.SetOnLog([this](TFdObj, const QString& line) { emit logLine(line); });
        client.SetDrviverPass(m_start.pass);
        client.Config() = m_start.config;
        client.TempConfig() = m_start.tempConfig;
    };
    const auto work = [this](TVlFaceDriver& client, int index) {
        const TBatchTarget& target = m_targets.at(index);
        emit rowStarted(target.row);
        client.SetDrviverIp(target.ip);
        // Cleared so that a code left by this worker's previous row is not taken as this row's
        // code.
        client.SetLastErrCode(QString());
        TBatchRowResult result;
        try {
            result = m_action(client, target);
        } catch (const std::exception& e) {
            // An answer a record cannot take fails this row only; the line says why.
            result = TBatchRowResult{};
            result.info.ip = target.ip;
            result.reason = QString::fromUtf8(e.what());
            emit logLine(target.ip + QStringLiteral(": ") + result.reason);
        }
        {
            // The window's client ends where a sequential run would leave it: at the last row,
            // with the records that row's requests left behind.
            std::lock_guard lock(m_mutex);
            // With several workers, rows finish out of order, and only a higher index replaces the
            // kept state: row 4 ending after row 5 leaves row 5's records.
            if (index > m_lastIndex) {
                m_lastIndex = index;
                m_final.config = client.Config();
                m_final.tempConfig = client.TempConfig();
            }
        }
        emit rowFinished(target.row, result);
    };
    forEachTerminal(int(m_targets.size()), BatchLimits{m_start.timeoutMs, m_jobs}, setup, work, &m_cancel);
    m_final.timeoutMs = m_start.timeoutMs;
    m_final.pass = m_start.pass;
    emit finished();
}
