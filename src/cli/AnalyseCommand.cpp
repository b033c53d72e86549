// vlface analyse: the photo-uniqueness analysis of the access-control database on the given
// terminals. Matches go to standard output, one a line, in the analysis window's column order
// (last, first and middle name of both employees, similarity), separated by tabs; progress,
// the workers' log lines and the summary go to standard error.
#include "AnalysisRun.h"
#include "CliCommands.h"
#include "DbConnection.h"
#include "ServerCfg.h"
#include "SharedTypes.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

struct AnalyseOptions {
    std::string serverConfig;
    std::string sqlite;
    int threshold = 90;
    int photo = 1;
};

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// One match line: tabs and line breaks inside a name would split it, so they become blanks.
QString matchLine(const TInfo& i)
{
    QStringList cells{i.L1, i.F1, i.S1, i.L2, i.F2, i.S2};
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]"));
    for (QString& c : cells)
        c.replace(breaks, QStringLiteral(" "));
    cells << QString::number(i.Val);
    return cells.join(QLatin1Char('\t'));
}

TVlDbDefinition definitionFrom(const AnalyseOptions& o)
{
    if (!o.sqlite.empty())
        return TVlDbDefinition::sqlite(QString::fromStdString(o.sqlite));
    try {
        auto cfg = LoadConfigFile(QString::fromStdString(o.serverConfig));
        return TVlDbDefinition::fromServerConfig(*cfg);
    } catch (const std::exception& e) {
        throw CliInputError(QString::fromStdString(o.serverConfig) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

int runAnalyse(const AnalyseOptions& o, const CliGlobal& global, CliIo& io)
{
    if (global.terminals.isEmpty())
        throw CliInputError(QStringLiteral("no terminal given: use -t ADDR (repeatable or comma-separated)"));
    const TVlDbDefinition definition = definitionFrom(o);

    // The workers report through the event loop of this thread.
    static int argc = 1;
    static char name[] = "vlface";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    TAnalysisRun run(std::make_shared<TVlConnectionPool>(definition));
    try {
        run.CountEmployees();
    } catch (const std::exception& e) {
        io.err << "vlface analyse: " << e.what() << std::endl;
        return 1;
    }

    qint64 matches = 0;
    qint64 workerErrors = 0;
    int lastPercent = -1;
    static const QRegularExpression workerLine(QStringLiteral("^\\d+: "));
    QEventLoop loop;
    QObject::connect(&run, &TAnalysisRun::resultRow, &loop, [&](const TInfo& info) {
        ++matches;
        io.out << matchLine(info).toStdString() << std::endl;
    });
    QObject::connect(&run, &TAnalysisRun::logLine, &loop, [&](const QString& line) {
        if (workerLine.match(line).hasMatch())
            ++workerErrors;
        io.err << line.toStdString() << std::endl;
    });
    QObject::connect(&run, &TAnalysisRun::progressChanged, &loop, [&](qint64 completed, qint64 total, int percent) {
        if (total <= 0 || percent == lastPercent)
            return;
        lastPercent = percent;
        io.err << "progress " << completed << '/' << total << " (" << percent << "%)" << std::endl;
    });
    QObject::connect(&run, &TAnalysisRun::runEnded, &loop, &QEventLoop::quit);

    // Ctrl-C stops the workers and still prints the summary.
    interrupted = 0;
    const auto previousInt = std::signal(SIGINT, onInterrupt);
    const auto previousTerm = std::signal(SIGTERM, onInterrupt);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (interrupted)
            loop.quit();
    });
    watch.start(100);

    TAnalysisRun::Settings settings;
    settings.pass = global.pass;
    settings.fotoNum = o.photo;
    settings.limit = o.threshold;
    settings.timeoutMs = global.timeoutMs;
    QElapsedTimer clock;
    clock.start();
    run.Start(global.terminals, settings);
    loop.exec();
    const bool stopped = interrupted;
    if (stopped)
        run.Stop();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);

    io.err << (stopped ? "stopped" : "done") << ": " << run.EmpCnt() << " active employees, "
           << global.terminals.size() << " terminals, threshold " << o.threshold << ", photo " << o.photo << ": "
           << matches << " matches, " << workerErrors << " worker errors, "
           << QString::number(double(clock.elapsed()) / 1000.0, 'f', 1).toStdString() << " s" << std::endl;
    if (stopped)
        return 130;
    return workerErrors > 0 ? 1 : 0;
}

}  // namespace

void addAnalyseCommand(CliCommands& commands)
{
    commands.push_back(
        {"analyse", "find employees whose photos the terminals judge alike (one worker per terminal)",
         [](CLI::App& sub) {
             auto options = std::make_shared<AnalyseOptions>();
             CLI::Option_group* database = sub.add_option_group("database", "where the employees are (one of)");
             database
                 ->add_option("--server-config", options->serverConfig,
                              "the access-control server's server.config (SQL Server instance and login)")
                 ->check(CLI::ExistingFile);
             database->add_option("--sqlite", options->sqlite, "an SQLite file with the same tables instead")
                 ->check(CLI::ExistingFile);
             database->require_option(1);
             sub.add_option("--threshold", options->threshold, "report pairs scoring at least this")
                 ->check(CLI::Range(1, 100))
                 ->capture_default_str();
             sub.add_option("--photo", options->photo, "which photo of each employee to compare")
                 ->check(CLI::Range(1, 5))
                 ->capture_default_str();
             return standalonePlan([options](const CliGlobal& global, CliIo& io) { return runAnalyse(*options, global, io); });
         }});
}
