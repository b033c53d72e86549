#include "AnalysisFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

namespace {

const QByteArray faceA = demoPhoto(1);
const QByteArray faceAClose = demoPhoto(1, 77);  // the same face, slightly disturbed
const QByteArray faceB = demoPhoto(2);

}  // namespace

// An employee without photo 1 still counts as a completed part but is never sent to the
// terminal; alike faces are reported once in each order.
TEST_F(AnalysisTest, EmployeeWithoutPhotoCountsButIsNeverCompared)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Bb"));
    ASSERT_TRUE(db().addPhoto(QStringLiteral("2"), 2, faceA));  // another photo number only
    employee(QStringLiteral("3"), QStringLiteral("Cc"), faceAClose);

    auto w = worker(sim().hostPort(), 1, 3);
    WorkerEvents ev;
    bindEvents(*w, ev);
    w->start();
    ASSERT_TRUE(waitFinished(*w));

    EXPECT_EQ(ev.thr, (QList<qint64>{1, -1}));
    EXPECT_EQ(ev.progress, 3);
    EXPECT_EQ(pairs(ev.infos), (QStringList{QStringLiteral("Aa~Cc"), QStringLiteral("Cc~Aa")}));
    EXPECT_GE(ev.infos.value(0).Val, 90);
    EXPECT_EQ(ev.infos.value(0).F1, QStringLiteral("F"));
    EXPECT_EQ(ev.infos.value(0).S2, QStringLiteral("S"));
    EXPECT_TRUE(ev.comments.isEmpty()) << ev.comments.join(QLatin1Char('\n')).toStdString();
    // Self-check and one comparison for each of the two employees with a photo.
    EXPECT_EQ(simCommands(), 4);
}

// A photo the terminal refuses at the self-check is set aside: never compared again, as
// first or second employee, and never reported.
TEST_F(AnalysisTest, PhotoRefusedAtSelfCheckIsSkippedForTheRestOfTheRun)
{
    employee(QStringLiteral("9"), QStringLiteral("Aaa-broken"), QByteArray("not a picture"));
    employee(QStringLiteral("1"), QStringLiteral("Bb"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Cc"), faceAClose);

    auto w = worker(sim().hostPort(), 1, 3);
    WorkerEvents ev;
    bindEvents(*w, ev);
    w->start();
    ASSERT_TRUE(waitFinished(*w));

    EXPECT_EQ(pairs(ev.infos), (QStringList{QStringLiteral("Bb~Cc"), QStringLiteral("Cc~Bb")}));
    EXPECT_EQ(ev.progress, 3);
    // The broken photo's self-check, then self-check and one comparison for each other employee.
    EXPECT_EQ(simCommands(), 5);
}

// With several photos of the chosen number the first one is compared.
TEST_F(AnalysisTest, FirstOfSeveralPhotosWithTheSameNumberIsUsed)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceAClose);
    ASSERT_TRUE(db().addPhoto(QStringLiteral("1"), 1, faceB));
    employee(QStringLiteral("2"), QStringLiteral("Bb"), faceA);

    auto w = worker(sim().hostPort(), 1, 2);
    WorkerEvents ev;
    bindEvents(*w, ev);
    w->start();
    ASSERT_TRUE(waitFinished(*w));
    EXPECT_EQ(pairs(ev.infos), (QStringList{QStringLiteral("Aa~Bb"), QStringLiteral("Bb~Aa")}));
}

// A slice that starts past the end of the list only reports its start and its end.
TEST_F(AnalysisTest, SlicePastTheEndEndsAtOnce)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Bb"), faceAClose);

    auto w = worker(sim().hostPort(), 3, 4);
    WorkerEvents ev;
    bindEvents(*w, ev);
    w->start();
    ASSERT_TRUE(waitFinished(*w));
    EXPECT_EQ(ev.thr, (QList<qint64>{1, -1}));
    EXPECT_EQ(ev.progress, 0);
    EXPECT_TRUE(ev.infos.isEmpty());
    EXPECT_EQ(simCommands(), 0);
}

// A stop while a comparison is under way lets that comparison finish, sends no further one,
// and nothing more reaches the callbacks, the final -1 included.
TEST_F(AnalysisTest, StopDuringComparisonSilencesTheWorker)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Bb"), faceAClose);
    employee(QStringLiteral("3"), QStringLiteral("Cc"), faceA);
    SimFaults slow;
    slow.delayMs = 400;
    sim().setFaults(slow);

    auto w = worker(sim().hostPort(), 1, 3);
    WorkerEvents ev;
    bindEvents(*w, ev);
    int eventsAtStop = -1;
    QTimer stopper;
    stopper.setSingleShot(true);
    QObject::connect(&stopper, &QTimer::timeout, &stopper, [&] {
        w->Terminate();
        eventsAtStop = ev.total();
    });
    // Stop 150 ms into the first employee's self-check.
    w->SetSetPrg([&](qint64, qint64) {
        ++ev.progress;
        if (ev.progress == 1)
            stopper.start(150);
    });
    w->start();
    ASSERT_TRUE(waitFinished(*w, 10000));
    ASSERT_EQ(eventsAtStop, 2);  // +1 and the first progress step
    EXPECT_EQ(ev.total(), eventsAtStop);
    EXPECT_TRUE(ev.infos.isEmpty());
    EXPECT_EQ(ev.thr, (QList<qint64>{1}));
    EXPECT_EQ(simCommands(), 1);
}

// Deliveries are skipped when a callback is unset; the worker still runs to its end.
TEST_F(AnalysisTest, UnsetCallbacksAreSkipped)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Bb"), faceAClose);
    auto w = worker(sim().hostPort(), 1, 2);
    QList<TInfo> infos;
    w->SetSetInfo([&](const TInfo& i) { infos.append(i); });
    w->start();
    ASSERT_TRUE(waitFinished(*w));
    EXPECT_EQ(infos.size(), 2);
}

// Every photo is fetched at most once per worker with the cache, and the results are those
// of the uncached run, also when the cache is too small to hold them all.
TEST_F(AnalysisTest, PhotoCacheGivesTheUncachedResultsWithFewerQueries)
{
    m_writer.close();
    DemoDbInfo planted;
    QString error;
    ASSERT_TRUE(writeDemoDb(dbFile(), 20, &error, &planted)) << error.toStdString();

    struct Run {
        qint64 cacheBytes;
        QStringList found;
        qint64 queries = 0;
    };
    Run runs[] = {{0, {}}, {TFaceCheck::DefaultPhotoCacheBytes, {}}, {30000, {}}};
    for (Run& run : runs) {
        auto w = worker(sim().hostPort(), 1, 20);
        w->setPhotoCacheBytes(run.cacheBytes);
        WorkerEvents ev;
        bindEvents(*w, ev);
        w->start();
        ASSERT_TRUE(waitFinished(*w, 60000));
        for (const TInfo& i : ev.infos)
            run.found << QStringList{i.L1, i.F1, i.S1, i.L2, i.F2, i.S2, QString::number(i.Val)}.join(QLatin1Char(' '));
        run.queries = w->photoQueries();
    }
    EXPECT_EQ(runs[0].found.size(), 2 * planted.nearDuplicates.size());
    EXPECT_EQ(runs[1].found, runs[0].found);
    EXPECT_EQ(runs[2].found, runs[0].found);
    EXPECT_LE(runs[1].queries, 20);
    EXPECT_GT(runs[0].queries, 20 * 18);
    EXPECT_LT(runs[2].queries, runs[0].queries);
    EXPECT_GT(runs[2].queries, runs[1].queries);
}

// A score equal to the threshold is reported, one below is not, and the terminal's scale
// ends at 99, so a threshold of 100 reports nothing.
struct ThresholdCase {
    const char* name;
    const char* score;
    int limit;
    int rows;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }
class ThresholdTest : public AnalysisTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, ReportsScoresFromTheThresholdUp)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), faceA);
    employee(QStringLiteral("2"), QStringLiteral("Bb"), faceB);
    CaptureServer terminal;
    terminal.setAnswerBody(QByteArray(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true,"data":)")
                           + GetParam().score + "}");
    auto w = worker(terminal.hostPort(), 1, 2, GetParam().limit);
    WorkerEvents ev;
    bindEvents(*w, ev);
    w->start();
    ASSERT_TRUE(waitFinished(*w));
    ASSERT_EQ(ev.infos.size(), GetParam().rows);
    for (const TInfo& i : ev.infos)
        EXPECT_EQ(i.Val, GetParam().limit);
    EXPECT_EQ(terminal.requests().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Scores, ThresholdTest,
                         ::testing::Values(ThresholdCase{"EqualIsReported", "0.9000", 90, 2},
                                           ThresholdCase{"OneBelowIsNot", "0.8999", 90, 0},
                                           ThresholdCase{"HundredNeverReached", "0.9999", 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A database failure becomes one log line that begins with the worker's number and ends
// with the kind of the error; the worker still reports its end.
struct DbFailureCase {
    const char* name;
    bool odbc;
};
void PrintTo(const DbFailureCase& c, std::ostream* os) { *os << c.name; }
class DbFailureTest : public AnalysisTest, public ::testing::WithParamInterface<DbFailureCase> {};

TEST_P(DbFailureTest, ErrorLineBeginsWithTheWorkerNumber)
{
    std::shared_ptr<TVlConnectionPool> failing;
    if (GetParam().odbc) {
        // SQL Server through FreeTDS at a loopback port nobody listens on.
        failing = std::make_shared<TVlConnectionPool>(TVlDbDefinition::mssql(
            QStringLiteral("127.0.0.1,%1").arg(unusedPort()), QStringLiteral("sa"), QStringLiteral("pw")));
    } else {
        // A database whose Employee table lacks the name columns.
        m_writer.close();
        QFile::remove(dbFile());
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("broken"));
            raw.setDatabaseName(dbFile());
            ASSERT_TRUE(raw.open());
            ASSERT_TRUE(QSqlQuery(raw).exec(QStringLiteral("create table Employee (_id text, IsRemoved integer)")));
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("broken"));
        failing = pool();
    }
    TFaceCheck w(sim().hostPort(), QStringLiteral("58061937"), 1, 90, 1, 5, 3, true, failing);
    WorkerEvents ev;
    bindEvents(w, ev);
    w.start();
    ASSERT_TRUE(waitFinished(w));
    ASSERT_EQ(ev.comments.size(), 1);
    EXPECT_TRUE(ev.comments[0].startsWith(QStringLiteral("3: "))) << ev.comments[0].toStdString();
    EXPECT_TRUE(ev.comments[0].endsWith(QStringLiteral(" EDatabaseError"))) << ev.comments[0].toStdString();
    EXPECT_EQ(ev.thr, (QList<qint64>{1, -1}));
}

INSTANTIATE_TEST_SUITE_P(Databases, DbFailureTest,
                         ::testing::Values(DbFailureCase{"SqliteWithoutEmployeeColumns", false},
                                           DbFailureCase{"SqlServerUnreachable", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that refuses the password, does not answer or hangs fails every comparison the
// same way: one line names it and the failure, and the worker ends its slice after a few such
// failures in a row instead of trying every pair. Its photos are not set aside for it.
struct TerminalFailureCase {
    const char* name;
    enum Kind { WrongPassword, NothingListens, Hangs } kind;
    const char* code;
};
void PrintTo(const TerminalFailureCase& c, std::ostream* os) { *os << c.name; }
class TerminalFailureTest : public AnalysisTest, public ::testing::WithParamInterface<TerminalFailureCase> {};

TEST_P(TerminalFailureTest, OneLineNamesTheTerminalThenTheWorkerGivesUp)
{
    for (int i = 1; i <= 6; ++i)
        employee(QString::number(i), QStringLiteral("E%1").arg(i), demoPhoto(quint32(i)));
    QString ip = sim().hostPort();
    QString pass = QStringLiteral("58061937");
    switch (GetParam().kind) {
    case TerminalFailureCase::WrongPassword: pass = QStringLiteral("wrong"); break;
    case TerminalFailureCase::NothingListens: ip = QStringLiteral("127.0.0.1:%1").arg(unusedPort()); break;
    case TerminalFailureCase::Hangs: {
        SimFaults hang;
        hang.hang = true;
        sim().setFaults(hang);
        break;
    }
    }
    TFaceCheck w(ip, pass, 1, 90, 1, 6, 4, true, pool());
    w.setTerminalTimeoutMs(300);
    WorkerEvents ev;
    bindEvents(w, ev);
    w.start();
    ASSERT_TRUE(waitFinished(w));

    EXPECT_TRUE(w.gaveUp());
    EXPECT_EQ(w.comparisons(), TFaceCheck::TerminalFailuresToGiveUp);
    EXPECT_EQ(w.terminalFailures(), TFaceCheck::TerminalFailuresToGiveUp);
    ASSERT_EQ(ev.comments.size(), 2) << ev.comments.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ev.comments[0].startsWith(QStringLiteral("4: ") + ip + QStringLiteral(": "))) << ev.comments[0].toStdString();
    EXPECT_TRUE(ev.comments[0].endsWith(QStringLiteral("(%1)").arg(QLatin1String(GetParam().code))))
        << ev.comments[0].toStdString();
    EXPECT_TRUE(ev.comments[1].startsWith(QStringLiteral("4: ") + ip + QStringLiteral(": "))) << ev.comments[1].toStdString();
    EXPECT_EQ(ev.thr, (QList<qint64>{1, -1}));
    EXPECT_TRUE(ev.infos.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalFailureTest,
                         ::testing::Values(TerminalFailureCase{"WrongPassword", TerminalFailureCase::WrongPassword, "LAN_EXP-1001"},
                                           TerminalFailureCase{"NothingListens", TerminalFailureCase::NothingListens, "-1"},
                                           TerminalFailureCase{"Hangs", TerminalFailureCase::Hangs, "-1"}),
                         [](const auto& info) { return std::string(info.param.name); });
