#include "Thread.h"

#include "Base64Lines.h"
#include "DbConnection.h"
#include "ErrorCatalogue.h"
#include "Platform.h"
#include "Defaults.h"
#include "SharedTypes.h"
#include "VlFaceDriver.h"

#include <QHash>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <mutex>
#include <optional>
#include <vector>


namespace {

const QString listStatement = QStringLiteral(
    "select _id,LastName,FirstName,SecondName from Employee\n"
    "where IsRemoved=0\n"
    // _id breaks ties between namesakes, so that every worker sees the same order and the
    // slices neither overlap nor leave anyone out.
    "order by LastName,FirstName,_id");

}  // namespace

QString errorWithKind(const std::exception& error)
{
    return QString::fromUtf8(error.what()) + QLatin1Char(' ') + errorKind(error);
}

struct TFaceCheck::Employee {
    QString id;
    QString lastName;
    QString firstName;
    QString secondName;
};

// The photo query and, when enabled, the photos already fetched. Results are the same with
// and without the cache: the first row of the query, or none.
struct TFaceCheck::Photos {
    QSqlQuery query;
    qint32 fotoNum = 1;
    qint64 limit = 0;
    qint64 used = 0;
    QHash<QString, std::optional<QString>> cache;  // no value: the employee has no such photo
    std::atomic<qint64>* queries = nullptr;

    // False when the employee has no photo of the chosen number.
    bool get(const QString& employeeId, QString& base64)
    {
        if (const auto it = cache.constFind(employeeId); it != cache.cend()) {
            if (!it->has_value())
                return false;
            base64 = **it;
            return true;
        }
        query.bindValue(0, employeeId);
        query.bindValue(1, fotoNum);
        execOrThrow(query);
        ++*queries;
        std::optional<QString> photo;
        if (query.next())
            photo = base64Lines(query.value(1).toByteArray());
        query.finish();
        if (limit > 0) {
            const qint64 bytes = photo ? qint64(photo->size()) * qint64(sizeof(QChar)) : 0;
            if (used + bytes <= limit) {
                used += bytes;
                cache.insert(employeeId, photo);
            }
        }
        if (!photo)
            return false;
        base64 = *std::move(photo);
        return true;
    }
};

TFaceCheck::TFaceCheck(const QString& IP, const QString& Pass, qint32 FotoNum, qint32 Limit, qint32 start,
                       qint32 stop, qint32 ID, bool CreateSuspennded, std::shared_ptr<TVlConnectionPool> pool)
    : m_pool(std::move(pool))
{
    FFotoNum = quint8(FotoNum);
    FIp = IP;
    FPass = Pass;
    FThreaadID = ID;
    FLimit = Limit;
    Fstart = start;
    Fstop = stop;
    FVlFace = std::make_unique<TVlFaceDriver>(vldefaults::terminalTimeoutMs);
    FVlFace->SetDrviverIp(IP);
    FVlFace->SetDrviverPass(Pass);
    if (!CreateSuspennded)
        QThread::start();
}

TFaceCheck::~TFaceCheck()
{
    Terminate();
    wait();
    // Everything the run wrote is ours again (see run()).
    (void)m_runEnded.load(std::memory_order_acquire);
}

void TFaceCheck::setTerminalTimeoutMs(int ms)
{
    FVlFace = std::make_unique<TVlFaceDriver>(ms > 0 ? ms : vldefaults::terminalTimeoutMs);
    FVlFace->SetDrviverIp(FIp);
    FVlFace->SetDrviverPass(FPass);
}

void TFaceCheck::Terminate()
{
    m_stop->store(true);
    requestInterruption();
}

void TFaceCheck::run()
{
    checkSlice();
    // The owner reads and destroys what the run wrote once wait() has returned. Qt orders the
    // thread's end and wait() with its own locks, which thread checkers do not see; this store,
    // paired with the load after wait(), states that order where they can.
    m_runEnded.store(true, std::memory_order_release);
}

void TFaceCheck::checkSlice()
{
    std::vector<std::unique_ptr<TVlConnection>> connections;
    try {
        connections = m_pool->acquire(2);
        for (auto& c : connections)
            c->ping();  // an unreachable server shows up when the list is opened
    } catch (const std::exception&) {
        FVlFace.reset();
        return;
    }

    FThrProc = 1;
    SyncThrProc();
    try {
        compareSlice(*connections[0], *connections[1]);
    } catch (const std::exception& e) {
        FlastCommment = errorWithKind(e);
        SyncComment();
    }
    FThrProc = -1;
    SyncThrProc();

    connections.clear();
    FListBadFoto.clear();
    FVlFace.reset();
}

void TFaceCheck::compareSlice(TVlConnection& listConnection, TVlConnection& photoConnection)
{
    std::vector<Employee> list;
    {
        QSqlQuery query(listConnection.database());
        query.setForwardOnly(true);
        execOrThrow(query, listStatement);
        while (query.next())
            list.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                            query.value(3).toString()});
    }
    if (list.empty())
        return;

    Photos photos;
    photos.query = QSqlQuery(photoConnection.database());
    photos.fotoNum = FFotoNum;
    photos.limit = m_cacheLimit;
    photos.queries = &m_photoQueries;
    photos.query.setForwardOnly(true);
    if (!photos.query.prepare(employeePhotoStatement()))
        throw EDatabaseError(photos.query.lastError().text());

    const qint64 n = qint64(list.size());
    QString img1;
    QString img2;
    for (qint64 i = Fstart; i <= Fstop; ++i) {
        if (n < i || m_stop->load())
            break;
        const Employee& first = list[size_t(i - 1)];
        SyncProgress();
        FInfo.L1 = first.lastName;
        FInfo.F1 = first.firstName;
        FInfo.S1 = first.secondName;
        FInfo.firstId = first.id;
        if (FListBadFoto.contains(first.id))
            continue;
        if (!photos.get(first.id, img1))
            continue;

        qint64 score = 0;
        ++m_comparisons;
        if (FVlFace->PhotoComparison(img1, img1, score)) {
            succeeded();
        } else if (failed()) {
            if (m_gaveUp.load())
                break;
            continue;  // the terminal, not the photo: nothing to compare this employee with
        } else {
            FListBadFoto.insert(first.id);
            continue;
        }

        for (qint64 j = 1; j <= n; ++j) {
            if (m_stop->load())
                break;
            if (j % 50 == 0)
                TrimWorkingSet();
            if (j == i)
                continue;
            const Employee& second = list[size_t(j - 1)];
            FInfo.L2 = second.lastName;
            FInfo.F2 = second.firstName;
            FInfo.S2 = second.secondName;
            FInfo.secondId = second.id;
            if (!photos.get(second.id, img2))
                continue;
            if (FListBadFoto.contains(second.id))
                continue;
            score = 0;
            ++m_comparisons;
            if (!FVlFace->PhotoComparison(img1, img2, score)) {
                // A failed exchange has no score: never a match, whatever the threshold.
                if (!failed())
                    FListBadFoto.insert(second.id);
                if (m_gaveUp.load())
                    return;
                continue;
            }
            succeeded();
            if (score < FLimit)
                continue;
            FInfo.Val = qint32(score);
            SyncInfo();
        }
    }
}

bool TFaceCheck::failed()
{
    ++m_failed;
    const QString code = FVlFace->LastErrCode();
    // No answer at all, or the interface password refused: every further comparison on this
    // terminal would fail the same way.
    static const QStringList terminalCodes{QStringLiteral("-1"), QStringLiteral("LAN_EXP-1001"),
                                           QStringLiteral("LAN_EXP-1002"), QStringLiteral("LAN_EXP-1003")};
    if (!terminalCodes.contains(code)) {
        m_failuresInRow = 0;
        return false;
    }
    ++m_terminalFailures;
    ++m_failuresInRow;
    if (m_terminalFailures.load() == 1) {
        FlastCommment = QStringLiteral("%1: %2 (%3)").arg(FIp, errorText(code), code);
        SyncComment();
    }
    if (m_failuresInRow >= TerminalFailuresToGiveUp) {
        m_gaveUp = true;
        FlastCommment = QStringLiteral("%1: проверка прервана после %2 отказов терминала подряд")
                            .arg(FIp)
                            .arg(m_failuresInRow);
        SyncComment();
    }
    return true;
}

void TFaceCheck::TrimWorkingSet() { platform::trimWorkingSet(); }

void TFaceCheck::deliver(std::function<void()> call)
{
    if (m_stop->load())
        return;
    // Run on the creating thread and wait for it, but give up waiting once stopped, so that a
    // stopped worker can end even when that thread no longer serves its events. The stop flag is
    // checked again there: a stop issued before the call runs skips it.
    auto done = std::make_shared<QSemaphore>(0);
    {
        // Qt orders the workers' posts with a lock of its own; this one states that order where
        // thread checkers can see it.
        static std::mutex posting;
        std::lock_guard lock(posting);
        QMetaObject::invokeMethod(
            this,
            [call = std::move(call), done, stop = m_stop] {
                if (!stop->load())
                    call();
                done->release();
            },
            Qt::QueuedConnection);
    }
    while (!done->tryAcquire(1, 20)) {
        if (m_stop->load())
            return;
    }
}

void TFaceCheck::SyncComment()
{
    if (!FSetCommment)
        return;
    // A QString of its own: a bare sum would be a string builder that refers to the
    // temporaries and to FlastCommment, read later on the other thread.
    QString line = QString::number(FThreaadID) + QStringLiteral(": ") + FlastCommment;
    deliver([proc = FSetCommment, line = std::move(line)] { proc(line); });
}

void TFaceCheck::SyncThrProc()
{
    if (FSetThrProc)
        deliver([proc = FSetThrProc, cnt = FThrProc] { proc(cnt); });
}

void TFaceCheck::SyncProgress()
{
    if (FSetPrgProc)
        deliver([proc = FSetPrgProc] { proc(-1, -1); });
}

void TFaceCheck::SyncInfo()
{
    if (FSetInfo)
        deliver([proc = FSetInfo, info = FInfo] { proc(info); });
}
