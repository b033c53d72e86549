#include "AnalysisFixture.h"
#include "CliCommands.h"

#include <CLI/CLI.hpp>

#include <QFile>

#include <iostream>
#include <sstream>

void addAnalyseCommand(CliCommands& commands);

namespace {

// "vlface [-t ADDR]... analyse ..." in this process, as the command line runs a standalone
// command: the terminals and password are the tool's global options. Standard output is returned.
std::string runVlface(std::vector<std::string> args, int& exitCode)
{
    CliCommands commands;
    addAnalyseCommand(commands);
    CLI::App app{"vlface"};
    app.fallthrough();
    std::vector<std::string> terminals;
    std::string pass = "58061937";
    app.add_option("-t,--terminal", terminals)->delimiter(',');
    app.add_option("-p,--pass", pass);
    CLI::App* sub = app.add_subcommand(commands.at(0).name);
    const auto planner = commands.at(0).setup(*sub);
    std::reverse(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(args);
        CliGlobal global;
        for (const std::string& t : terminals)
            global.terminals << QString::fromStdString(t);
        global.pass = QString::fromStdString(pass);
        CliIo io{out, err};
        exitCode = planner(global).standalone(global, io);
    } catch (const CLI::ParseError&) {
        exitCode = 2;
    } catch (const CliInputError&) {
        exitCode = 2;
    }
    return out.str();
}

}  // namespace

// "vlface analyse" on the demo database and two simulated terminals prints the planted
// near-duplicates, each pair in both orders, in the window's column order.
TEST_F(AnalysisTest, AnalyseCommandFindsThePlantedNearDuplicates)
{
    m_writer.close();
    DemoDbInfo planted;
    QString error;
    ASSERT_TRUE(writeDemoDb(dbFile(), 26, &error, &planted)) << error.toStdString();

    int exitCode = -1;
    const std::string out = runVlface({"analyse", "--sqlite", dbFile().toStdString(), "-t", sim(0).hostPort().toStdString(),
                                       "-t", sim(1).hostPort().toStdString(), "--threshold", "90"},
                                      exitCode);
    EXPECT_EQ(exitCode, 0);
    QSet<QString> found;
    for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 7) << line.toStdString();
        EXPECT_GE(cells[6].toInt(), 90);
        found.insert(cells.mid(0, 3).join(QLatin1Char(' ')) + QLatin1Char('~') + cells.mid(3, 3).join(QLatin1Char(' ')));
    }
    QSet<QString> expected;
    for (const auto& [a, b] : planted.nearDuplicates) {
        expected.insert(planted.names[a] + QLatin1Char('~') + planted.names[b]);
        expected.insert(planted.names[b] + QLatin1Char('~') + planted.names[a]);
    }
    EXPECT_EQ(found, expected);
}

// Without a database, or with an unreadable server configuration, nothing runs (usage error).
TEST_F(AnalysisTest, AnalyseCommandRefusesAMissingOrBrokenDatabaseSource)
{
    int exitCode = 0;
    runVlface({"analyse", "-t", "127.0.0.1:1"}, exitCode);
    EXPECT_EQ(exitCode, 2);

    const QString cfg = m_dir.filePath(QStringLiteral("server.config"));
    QFile f(cfg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<notconfig/>");
    f.close();
    exitCode = 0;
    const std::string out = runVlface({"analyse", "--server-config", cfg.toStdString(), "-t", "127.0.0.1:1"}, exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(out.empty());
}
