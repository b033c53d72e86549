// vlface analyse: the photo-uniqueness analysis of the access-control database on the given
// terminals. Matches go to standard output once the run has ended, each pair once (the higher
// score of its two orders), one a line: in the analysis window's column order (last, first and
// middle name of both employees, similarity) followed by both employees' ids, separated by
// tabs; with --json one object a line. Progress, the workers' log lines, a line for each
// terminal that failed and the summary go to standard error.
#include "AnalysisRun.h"
#include "CliCommands.h"
#include "DbConnection.h"
#include "ServerCfg.h"
#include "SharedTypes.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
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
    cells << QString::number(i.Val) << i.firstId << i.secondId;
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]"));
    for (QString& c : cells)
        c.replace(breaks, QStringLiteral(" "));
    return cells.join(QLatin1Char('\t'));
}

QByteArray matchJson(const TInfo& i)
{
    const auto employee = [](const QString& id, const QString& last, const QString& first, const QString& middle) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("lastName"), last},
                           {QStringLiteral("firstName"), first},
                           {QStringLiteral("middleName"), middle}};
    };
    const QJsonObject o{{QStringLiteral("kind"), QStringLiteral("match")},
                        {QStringLiteral("first"), employee(i.firstId, i.L1, i.F1, i.S1)},
                        {QStringLiteral("second"), employee(i.secondId, i.L2, i.F2, i.S2)},
                        {QStringLiteral("score"), i.Val}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The matches of a run, each pair once whichever employee came first; the higher score wins.
class TMatchSet {
public:
    void add(const TInfo& info)
    {
        const auto key = info.firstId < info.secondId ? std::make_pair(info.firstId, info.secondId)
                                                      : std::make_pair(info.secondId, info.firstId);
        const auto it = m_index.find(key);
        if (it == m_index.end()) {
            m_index.emplace(key, m_matches.size());
            m_matches.push_back(info);
        } else if (m_matches[it->second].Val < info.Val) {
            m_matches[it->second] = info;
        }
    }
    const std::vector<TInfo>& matches() const { return m_matches; }

private:
    std::map<std::pair<QString, QString>, size_t> m_index;
    std::vector<TInfo> m_matches;  // in the order their pairs were first found
};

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

    auto pool = std::make_shared<TVlConnectionPool>(definition);
    QStringList missing;
    try {
        missing = missingTables(*pool);
    } catch (const std::exception& e) {
        io.err << "vlface analyse: " << e.what() << std::endl;
        return 1;
    }
    if (!missing.isEmpty())
        throw CliInputError(QStringLiteral("%1 is not an access-control database: no table %2")
                                .arg(o.sqlite.empty() ? QStringLiteral("the SQL Server database")
                                                      : QString::fromStdString(o.sqlite),
                                     missing.join(QStringLiteral(", no table "))));
    TAnalysisRun run(pool);
    try {
        run.CountEmployees();
    } catch (const std::exception& e) {
        io.err << "vlface analyse: " << e.what() << std::endl;
        return 1;
    }

    TMatchSet matches;
    // Workers that failed: a line of their own (it begins with the worker's number: the
    // database, or the terminal refusing) or a terminal that kept failing.
    QSet<int> failedWorkers;
    static const QRegularExpression workerLine(QStringLiteral("^(\\d+): "));
    int lastPercent = -1;
    QEventLoop loop;
    QObject::connect(&run, &TAnalysisRun::resultRow, &loop, [&](const TInfo& info) { matches.add(info); });
    QObject::connect(&run, &TAnalysisRun::logLine, &loop, [&](const QString& line) {
        if (const QRegularExpressionMatch m = workerLine.match(line); m.hasMatch())
            failedWorkers.insert(m.captured(1).toInt());
        io.err << line.toStdString() << std::endl;
    });
    QObject::connect(&run, &TAnalysisRun::workerEnded, &loop, [&](const TWorkerReport& r) {
        if (r.stopped || !r.terminalFailed())
            return;
        failedWorkers.insert(r.id);
        io.err << "terminal " << r.ip.toStdString() << ": " << r.failed << " of " << r.comparisons
               << " comparisons failed" << (r.gaveUp ? ", gave up" : "") << std::endl;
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

    for (const TInfo& m : matches.matches())
        io.out << (global.json ? matchJson(m).toStdString() : matchLine(m).toStdString()) << std::endl;
    const qsizetype errors = failedWorkers.size();
    io.err << (stopped ? "stopped" : "done") << ": " << run.EmpCnt() << " active employees, "
           << global.terminals.size() << " terminals, threshold " << o.threshold << ", photo " << o.photo << ": "
           << matches.matches().size() << " matches, " << errors << " worker errors, "
           << QString::number(double(clock.elapsed()) / 1000.0, 'f', 1).toStdString() << " s" << std::endl;
    if (stopped)
        return 130;
    return errors > 0 ? 1 : 0;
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
