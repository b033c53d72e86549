// vlface analyse: the photo-uniqueness analysis of the access-control database on the given
// terminals. Matches go to standard output, one a line, in the analysis window's column order
// (last, first and middle name of both employees, similarity), separated by tabs; progress,
// the workers' log lines and the summary go to standard error.
#include "AnalysisRun.h"
#include "DbConnection.h"
#include "ServerCfg.h"
#include "SharedTypes.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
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
    std::vector<std::string> terminals;
    std::string pass = "58061937";
    int threshold = 90;
    int photo = 1;
};

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// One match line: tabs and line breaks inside a name would split it, so they become blanks.
QString matchLine(const TInfo& i)
{
    QStringList cells{i.L1, i.F1, i.S1, i.L2, i.F2, i.S2};
    for (QString& c : cells)
        c.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    cells << QString::number(i.Val);
    return cells.join(QLatin1Char('\t'));
}

void err(const QString& line) { std::cerr << line.toStdString() << std::endl; }

int runAnalyse(const AnalyseOptions& o)
{
    static int argc = 1;
    static char name[] = "vlface";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    TVlDbDefinition definition;
    try {
        if (!o.sqlite.empty()) {
            definition = TVlDbDefinition::sqlite(QString::fromStdString(o.sqlite));
        } else {
            auto cfg = LoadConfigFile(QString::fromStdString(o.serverConfig));
            definition = TVlDbDefinition::fromServerConfig(*cfg);
        }
    } catch (const std::exception& e) {
        err(QStringLiteral("vlface analyse: ") + QString::fromUtf8(e.what()));
        return 1;
    }

    TAnalysisRun run(std::make_shared<TVlConnectionPool>(definition));
    try {
        run.CountEmployees();
    } catch (const std::exception& e) {
        err(QStringLiteral("vlface analyse: ") + QString::fromUtf8(e.what()));
        return 1;
    }

    qint64 matches = 0;
    qint64 logLines = 0;
    int lastPercent = -1;
    QEventLoop loop;
    QObject::connect(&run, &TAnalysisRun::resultRow, &loop, [&](const TInfo& info) {
        ++matches;
        std::cout << matchLine(info).toStdString() << std::endl;
    });
    QObject::connect(&run, &TAnalysisRun::logLine, &loop, [&](const QString& line) {
        ++logLines;
        err(line);
    });
    QObject::connect(&run, &TAnalysisRun::progressChanged, &loop, [&](qint64 completed, qint64 total, int percent) {
        if (total <= 0 || percent == lastPercent)
            return;
        lastPercent = percent;
        err(QStringLiteral("progress %1/%2 (%3%)").arg(completed).arg(total).arg(percent));
    });
    QObject::connect(&run, &TAnalysisRun::runEnded, &loop, &QEventLoop::quit);

    // Ctrl-C stops the workers and still prints the summary.
    interrupted = 0;
    auto previousInt = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (interrupted)
            loop.quit();
    });
    watch.start(100);

    QStringList terminals;
    for (const std::string& t : o.terminals)
        terminals << QString::fromStdString(t);
    TAnalysisRun::Settings settings;
    settings.pass = QString::fromStdString(o.pass);
    settings.fotoNum = o.photo;
    settings.limit = o.threshold;
    const qint32 employees = run.EmpCnt();
    QElapsedTimer clock;
    clock.start();
    run.Start(terminals, settings);
    loop.exec();
    const bool stopped = interrupted;
    if (stopped)
        run.Stop();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);

    err(QStringLiteral("%1: %2 active employees, %3 terminals, threshold %4, photo %5: %6 matches, %7 log lines, %8 s")
            .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("done"))
            .arg(employees)
            .arg(terminals.size())
            .arg(o.threshold)
            .arg(o.photo)
            .arg(matches)
            .arg(logLines)
            .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    return stopped ? 130 : 0;
}

}  // namespace

// Registers "analyse" on the command line; `exitCode` receives the command's result.
void addAnalyseCommand(CLI::App& parent, int& exitCode)
{
    auto options = std::make_shared<AnalyseOptions>();
    CLI::App* cmd = parent.add_subcommand(
        "analyse", "find employees whose photos the terminals judge alike (access-control database)");
    CLI::Option_group* database = cmd->add_option_group("database", "where the employees are (one of)");
    database->add_option("--server-config", options->serverConfig,
                         "the access-control server's server.config (SQL Server instance and login)")
        ->check(CLI::ExistingFile);
    database->add_option("--sqlite", options->sqlite, "an SQLite file with the same tables instead")
        ->check(CLI::ExistingFile);
    database->require_option(1);
    cmd->add_option("-t,--terminal", options->terminals, "terminal address (ADDR or ADDR:PORT); one worker each")
        ->required();
    cmd->add_option("-p,--pass", options->pass, "the terminals' interface password");
    cmd->add_option("--threshold", options->threshold, "report pairs scoring at least this")
        ->check(CLI::Range(1, 100));
    cmd->add_option("--photo", options->photo, "which photo of each employee to compare")->check(CLI::Range(1, 5));
    cmd->callback([options, &exitCode] { exitCode = runAnalyse(*options); });
}
