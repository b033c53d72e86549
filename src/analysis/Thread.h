#pragma once

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TVlConnection;
class TVlConnectionPool;
class TVlFaceDriver;

// One reported match: the first employee comes from the worker's slice, the second from
// the whole list.
struct TInfo {
    QString L1;
    QString F1;
    QString S1;
    QString L2;
    QString F2;
    QString S2;
    QString EmpId2;  // not filled: always empty
    qint32 Val = 0;
    // The two employees' database ids, for looking at the pair again.
    QString firstId;
    QString secondId;

    bool operator==(const TInfo&) const = default;
};

using TSetPrgProc = std::function<void(qint64 cnt, qint64 total)>;
using TSetThrProc = std::function<void(qint64 cnt)>;
using TSetCommment = std::function<void(const QString& S)>;
using TSetInfo = std::function<void(const TInfo& S)>;

// A worker that compares, through one face terminal, the photo of every employee of its slice
// of the employee list with the photos of all employees, and reports each pair whose score
// reaches the threshold.
//
// Reports go through the four callbacks, each run on the thread that created the worker (which
// must run an event loop) while the worker waits. A callback that is unset, or any report after
// Terminate(), is skipped. The worker owns its terminal client and its database connections and
// releases them when its run ends.
class TFaceCheck : public QThread {
    Q_OBJECT
public:
    TFaceCheck(const QString& IP, const QString& Pass, qint32 FotoNum, qint32 Limit, qint32 start, qint32 stop,
               qint32 ID, bool CreateSuspennded, std::shared_ptr<TVlConnectionPool> pool);
    ~TFaceCheck() override;

    // Callback properties.
    const TSetPrgProc& SetPrg() const { return FSetPrgProc; }
    void SetSetPrg(TSetPrgProc proc) { FSetPrgProc = std::move(proc); }
    const TSetThrProc& SetThr() const { return FSetThrProc; }
    void SetSetThr(TSetThrProc proc) { FSetThrProc = std::move(proc); }
    const TSetCommment& SetCommment() const { return FSetCommment; }
    void SetSetCommment(TSetCommment proc) { FSetCommment = std::move(proc); }
    const TSetInfo& SetInfo() const { return FSetInfo; }
    void SetSetInfo(TSetInfo proc) { FSetInfo = std::move(proc); }

    // The stop request: seen before the next employee and the next comparison; from this call
    // on nothing reaches the callbacks. Does not wait.
    void Terminate();
    bool Terminated() const { return m_stop->load(); }

    qint32 ThreaadID() const { return FThreaadID; }

    // How long the terminal may take to answer one comparison. Set before start().
    void setTerminalTimeoutMs(int ms);

    // Photos kept per run so that each is fetched from the database once; beyond this many
    // bytes of encoded text they are fetched again when needed. 0 turns the cache off. Set
    // before start().
    static constexpr qint64 DefaultPhotoCacheBytes = 512LL * 1024 * 1024;
    void setPhotoCacheBytes(qint64 bytes) { m_cacheLimit = bytes; }
    // Photo queries this worker has run so far.
    qint64 photoQueries() const { return m_photoQueries.load(); }
    // Comparisons sent to the terminal so far.
    qint64 comparisons() const { return m_comparisons.load(); }
    // Comparisons that brought no score: refused photos and failures of the terminal itself.
    qint64 failedComparisons() const { return m_failed.load(); }
    // Failures of the terminal itself: no answer, or its interface password refused.
    qint64 terminalFailures() const { return m_terminalFailures.load(); }
    // The worker ended its slice early because the terminal kept failing.
    bool gaveUp() const { return m_gaveUp.load(); }
    QString Ip() const { return FIp; }

    // After this many failures of the terminal in a row the worker ends its slice.
    static constexpr int TerminalFailuresToGiveUp = 3;

protected:
    void run() override;

private:
    struct Employee;
    struct Photos;

    // The run itself: every local it holds is gone when it returns.
    void checkSlice();
    void compareSlice(TVlConnection& listConnection, TVlConnection& photoConnection);
    // Books a comparison that failed; true when the failure was the terminal's own (the
    // photos are not to blame). Logs the terminal's first failure and gives up after a run of them.
    bool failed();
    void succeeded() { m_failuresInRow = 0; }
    void TrimWorkingSet();
    void SyncComment();
    void SyncThrProc();
    void SyncProgress();
    void SyncInfo();
    void deliver(std::function<void()> call);

    TInfo FInfo;
    QString FIp;
    QString FPass;
    QString FlastCommment;
    qint32 FThreaadID = 0;
    qint32 FLimit = 0;
    qint32 Fstart = 0;
    qint32 Fstop = 0;
    qint64 FThrProc = 0;
    std::unique_ptr<TVlFaceDriver> FVlFace;
    TSetPrgProc FSetPrgProc;
    TSetThrProc FSetThrProc;
    TSetCommment FSetCommment;
    TSetInfo FSetInfo;
    QSet<QString> FListBadFoto;
    quint8 FFotoNum = 1;

    std::shared_ptr<TVlConnectionPool> m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    qint64 m_cacheLimit = DefaultPhotoCacheBytes;
    std::atomic<qint64> m_photoQueries{0};
    std::atomic<qint64> m_comparisons{0};
    std::atomic<qint64> m_failed{0};
    std::atomic<qint64> m_terminalFailures{0};
    std::atomic<bool> m_gaveUp{false};
    std::atomic<bool> m_runEnded{false};
    int m_failuresInRow = 0;
};

// "message kind" of an error as a worker's log line carries it ("... EDatabaseError").
QString errorWithKind(const std::exception& error);
