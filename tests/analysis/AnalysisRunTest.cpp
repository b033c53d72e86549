#include "AnalysisFixture.h"
#include "AnalysisRun.h"

#include <QSignalSpy>
#include <QTest>

// Slices as record numbers: ceil(total / n) each, the last ones possibly past the end.
struct SliceCase {
    const char* name;
    qint32 total;
    qint32 terminals;
    QList<TSlice> slices;
};
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }
class SliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceTest, SharesTheListOverTheTerminals)
{
    EXPECT_EQ(TAnalysisRun::Slices(GetParam().total, GetParam().terminals), GetParam().slices);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SliceTest,
    ::testing::Values(SliceCase{"ThousandOverThree", 1000, 3, {{1, 334}, {335, 668}, {669, 1002}}},
                      SliceCase{"FewerEmployeesThanTerminals", 2, 3, {{1, 1}, {2, 2}, {3, 3}}},
                      SliceCase{"NoEmployees", 0, 2, {{1, 0}, {1, 0}}},
                      SliceCase{"OneTerminalTakesAll", 7, 1, {{1, 7}}},
                      SliceCase{"EvenSplit", 6, 2, {{1, 3}, {4, 6}}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RunEvents {
    QStringList log;
    QList<TInfo> rows;
    qint64 maxCompleted = 0;
    int finished = 0;
    void bind(TAnalysisRun& run)
    {
        QObject::connect(&run, &TAnalysisRun::logLine, &run, [this](const QString& l) { log << l; });
        QObject::connect(&run, &TAnalysisRun::resultRow, &run, [this](const TInfo& i) { rows << i; });
        QObject::connect(&run, &TAnalysisRun::progressChanged, &run,
                         [this](qint64 completed, qint64, int) { maxCompleted = std::max(maxCompleted, completed); });
        QObject::connect(&run, &TAnalysisRun::finished, &run, [this] { ++finished; });
    }
};

}  // namespace

// The whole run on two terminals: active employees counted, every one of them compared, the
// planted near-duplicates found in both orders and removed employees never, and the end logged.
TEST_F(AnalysisTest, RunOnTwoTerminalsFindsThePlantedNearDuplicates)
{
    m_writer.close();
    DemoDbInfo planted;
    QString error;
    ASSERT_TRUE(writeDemoDb(dbFile(), 31, &error, &planted)) << error.toStdString();
    ASSERT_GT(planted.removedEmployees, 0);

    TAnalysisRun run(pool());
    RunEvents ev;
    ev.bind(run);
    ASSERT_EQ(run.CountEmployees(), 31);
    EXPECT_EQ(run.ProgressTotal(), 31);
    QSignalSpy ended(&run, &TAnalysisRun::runEnded);
    run.Start({sim(0).hostPort(), sim(1).hostPort()}, {QStringLiteral("58061937"), 1, 90});
    EXPECT_EQ(run.ThreadList().size(), 2);
    ASSERT_TRUE(ended.wait(60000));

    QSet<QString> found;
    for (const TInfo& i : ev.rows)
        found.insert(QStringList{i.L1, i.F1, i.S1}.join(QLatin1Char(' ')) + QLatin1Char('~')
                     + QStringList{i.L2, i.F2, i.S2}.join(QLatin1Char(' ')));
    QSet<QString> expected;
    for (const auto& [a, b] : planted.nearDuplicates) {
        expected.insert(planted.names[a] + QLatin1Char('~') + planted.names[b]);
        expected.insert(planted.names[b] + QLatin1Char('~') + planted.names[a]);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ev.rows.size(), expected.size());
    EXPECT_EQ(ev.maxCompleted, 31);
    EXPECT_EQ(run.ThrCount(), 0);
    EXPECT_EQ(run.ProgressTotal(), 0);
    ASSERT_GE(ev.log.size(), 2);
    EXPECT_TRUE(ev.log.first().endsWith(QStringLiteral(" Старт проверки")));
    EXPECT_TRUE(ev.log.last().endsWith(QStringLiteral(" Проверка закончена")));
    EXPECT_EQ(ev.finished, 1);
    // Both terminals did their share.
    EXPECT_GT(simCommands(0), 0);
    EXPECT_GT(simCommands(1), 0);
}

// No active employees: every worker gets the empty slice, counts itself in and out, and the
// run ends without rows.
TEST_F(AnalysisTest, RunWithoutEmployeesEndsAtOnce)
{
    TAnalysisRun run(pool());
    RunEvents ev;
    ev.bind(run);
    ASSERT_EQ(run.CountEmployees(), 0);
    QSignalSpy ended(&run, &TAnalysisRun::runEnded);
    run.Start({sim().hostPort(), sim().hostPort(), sim().hostPort()}, {});
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(run.ThrCount(), 0);
    EXPECT_GE(ev.finished, 1);
    EXPECT_TRUE(ev.rows.isEmpty());
    EXPECT_EQ(simCommands(), 0);
}

// A stopped worker never reports its end; the run takes its share off the running-worker
// count, so the next run still counts down to zero and reports its end.
TEST_F(AnalysisTest, RunStartedAfterAStopStillFinishes)
{
    employee(QStringLiteral("1"), QStringLiteral("Aa"), demoPhoto(1));
    employee(QStringLiteral("2"), QStringLiteral("Bb"), demoPhoto(1, 3));
    SimFaults slow;
    slow.delayMs = 300;
    sim(0).setFaults(slow);

    TAnalysisRun run(pool());
    RunEvents ev;
    ev.bind(run);
    run.CountEmployees();
    run.Start({sim(0).hostPort(), sim(0).hostPort()}, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.ThrCount() == 2; }, 10000));
    run.Stop();
    EXPECT_EQ(run.ThrCount(), 0);
    EXPECT_TRUE(run.ThreadList().isEmpty());
    EXPECT_EQ(run.ProgressTotal(), 0);

    run.Start({sim(1).hostPort()}, {QStringLiteral("58061937")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ev.finished > 0; }, 20000));
    EXPECT_EQ(run.ThrCount(), 0);
    EXPECT_EQ(ev.rows.size(), 2);
}

// Progress rules: a negative total leaves the total alone, a negative count adds to the count.
TEST(AnalysisRunProgress, WorkerStepsAddUpAndResetClearsEverything)
{
    ensureApplication();
    TAnalysisRun run(nullptr);
    run.SetProgress(0, 8);
    run.SetProgress(-1, -1);
    run.SetProgress(-1, -1);
    EXPECT_EQ(run.ProgressTotal(), 8);
    EXPECT_EQ(run.ProgressCompleted(), 2);
    EXPECT_EQ(run.ProgressPercent(), 25);
    run.SetProgress(0, 0);
    EXPECT_EQ(run.ProgressCompleted(), 0);
    EXPECT_EQ(run.ProgressPercent(), 0);
}
