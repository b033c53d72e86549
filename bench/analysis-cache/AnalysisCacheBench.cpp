// The photo-uniqueness analysis with and without the per-worker photo cache, on the same demo
// database and the same two simulated terminals, one run after the other: photo queries per
// worker and wall time. Prints the figures and the goals; exits 1 when a goal is missed.
#include "AnalysisRun.h"
#include "DbConnection.h"
#include "DemoDb.h"
#include "TerminalSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// Holds one run's figures: the wall time, the photo queries of each finished worker in order, and
// every match flattened to a line so that two runs can be compared with ==.
struct Result {
    double seconds = 0;
    QList<qint64> queries;  // per worker
    QStringList matches;
};

// Each call builds its own TAnalysisRun over a fresh connection pool on the same database file.
// The two runs therefore share only the file and the terminals. The call blocks in a local event
// loop until runEnded.
Result runOnce(const QString& dbFile, const QStringList& terminals, qint64 cacheBytes)
{
    TAnalysisRun run(std::make_shared<TVlConnectionPool>(TVlDbDefinition::sqlite(dbFile)));
    Result r;
    QEventLoop loop;
    QObject::connect(&run, &TAnalysisRun::runEnded, &loop, &QEventLoop::quit);
    QObject::connect(&run, &TAnalysisRun::resultRow, &loop, [&r](const TInfo& i) {
        // One line per match: both persons' three name fields and the value, separated by spaces.
        r.matches << QStringList{i.L1, i.F1, i.S1, i.L2, i.F2, i.S2, QString::number(i.Val)}.join(QLatin1Char(' '));
    });
    QElapsedTimer clock;
    // The timed span takes in CountEmployees as well as the run started by Start.
    clock.start();
    run.CountEmployees();
    TAnalysisRun::Settings settings;
    settings.pass = QStringLiteral("58061937");
    // main passes 0 for the baseline run and TFaceCheck::DefaultPhotoCacheBytes for the cached
    // run.
    settings.photoCacheBytes = cacheBytes;
    run.Start(terminals, settings);
    loop.exec();
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.queries = run.FinishedWorkerPhotoQueries();
    // Sorting removes the order in which the workers delivered rows, so only the set of matches is
    // compared.
    r.matches.sort();
    return r;
}

QString join(const QList<qint64>& values)
{
    QStringList parts;
    for (qint64 v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char('/'));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The first argument sets the number of employees (default 300). A non-numeric argument gives
    // 0 through toInt.
    const int employees = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    constexpr int terminalCount = 2;

    QTemporaryDir dir;
    const QString dbFile = dir.filePath(QStringLiteral("demo.db"));
    QString error;
    DemoDbInfo planted;
    if (!writeDemoDb(dbFile, employees, &error, &planted)) {
        std::fprintf(stderr, "demo database: %s\n", qPrintable(error));
        return 2;
    }
    TerminalSim::Options options;
    options.address = QStringLiteral("127.0.0.31");
    options.port = 0;
    TerminalSimFarm farm;
    if (!farm.start(terminalCount, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 2;
    }
    QStringList terminals;
    for (auto& t : farm.terminals())
        terminals << t->hostPort();

    // The baseline runs first, then the cached run, against the same database and simulators. The
    // farm is stopped only after both.
    const Result uncached = runOnce(dbFile, terminals, 0);
    const Result cached = runOnce(dbFile, terminals, TFaceCheck::DefaultPhotoCacheBytes);
    farm.stop();

    // The slice is the ceiling of employees / terminalCount. With 300 employees it is 150, so
    // queryGoal = 300 + 150 = 450. With 301 employees the slice is 151 and the goal is 452.
    const qint64 slice = (employees + terminalCount - 1) / terminalCount;
    const qint64 queryGoal = employees + slice;
    qint64 worstCached = 0;
    for (qint64 q : cached.queries)
        worstCached = std::max(worstCached, q);
    // When the baseline took no measurable time, the ratio is 0 and the time goal counts as met.
    const double timeRatio = uncached.seconds > 0 ? cached.seconds / uncached.seconds : 0;
    const bool sameMatches = cached.matches == uncached.matches;

    std::printf("%d employees (%d planted near-duplicate pairs), %d simulated terminals, slices of %lld\n", employees,
                int(planted.nearDuplicates.size()), terminalCount, slice);
    std::printf("uncached (baseline): %8.2f s   photo queries per worker %s   matches %lld\n", uncached.seconds,
                qPrintable(join(uncached.queries)), qint64(uncached.matches.size()));
    std::printf("cached:              %8.2f s   photo queries per worker %s   matches %lld\n", cached.seconds,
                qPrintable(join(cached.queries)), qint64(cached.matches.size()));
    std::printf("goal: photo queries per worker <= N + s = %lld: %s (worst %lld)\n", queryGoal,
                worstCached <= queryGoal ? "met" : "MISSED", worstCached);
    // Both runs are bound by the terminals' comparisons; allow the noise of two runs on a shared machine.
    constexpr double timeGoal = 1.05;
    std::printf("goal: wall time cached/uncached no worse than the baseline (<= %.2f with noise): %.2f %s\n", timeGoal,
                timeRatio, timeRatio <= timeGoal ? "met" : "MISSED");
    std::printf("same matches as the uncached run: %s\n", sameMatches ? "yes" : "NO");
    // Exits 0 only when the worst worker's query count, the time ratio and the match list all
    // pass.
    return worstCached <= queryGoal && timeRatio <= timeGoal && sameMatches ? 0 : 1;
}
