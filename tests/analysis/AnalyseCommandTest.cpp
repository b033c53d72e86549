#include "AnalysisFixture.h"
#include "CliCommands.h"

#include <QFile>

#include <iostream>
#include <sstream>

namespace {

// The whole tool in this process, as "vlface ARGS..."; standard output is returned.
std::string runVlface(std::vector<std::string> args, int& exitCode)
{
    args.insert(args.begin(), "vlface");
    std::ostringstream out;
    std::ostringstream err;
    exitCode = runCli(args, out, err);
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
    const std::string out = runVlface({"-t", sim(0).hostPort().toStdString(), "-t", sim(1).hostPort().toStdString(), "analyse",
                                       "--sqlite", dbFile().toStdString(), "--threshold", "90"},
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
    runVlface({"-t", "127.0.0.1:1", "analyse"}, exitCode);
    EXPECT_EQ(exitCode, 2);

    const QString cfg = m_dir.filePath(QStringLiteral("server.config"));
    QFile f(cfg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<notconfig/>");
    f.close();
    exitCode = 0;
    const std::string out = runVlface({"-t", "127.0.0.1:1", "analyse", "--server-config", cfg.toStdString()}, exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(out.empty());
}
