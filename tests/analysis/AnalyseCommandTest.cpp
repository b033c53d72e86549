/*
 * Runs the command-line tool inside the test process and checks what it prints and the exit code
 * it returns. Each run passes an argument list to runCli with two string streams, so standard
 * output and errors can be read back as text. The first test checks the tab-separated output, nine
 * cells per match, and then the JSON lines output against the near-duplicates that writeDemoDb
 * planted. The other tests check the failures: exit 1 when a terminal refuses the password, and
 * exit 2, before any terminal is asked, when the database source is missing or unusable.
 */
#include "AnalysisFixture.h"
#include "CliCommands.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <iostream>
#include <sstream>

namespace {

// The whole tool in this process, as "vlface ARGS..."; standard output is returned.
std::string runVlface(std::vector<std::string> args, int& exitCode, std::string* errText = nullptr)
{
    // The program name goes in front so that the list reads as a full argv, with the options
    // starting at index 1.
    args.insert(args.begin(), "vlface");
    std::ostringstream out;
    std::ostringstream err;
    // Output goes to the two streams rather than to the process's own stdout and stderr, so the
    // test can inspect both.
    exitCode = runCli(args, out, err);
    if (errText)
        *errText = err.str();
    return out.str();
}

}  // namespace

// "vlface analyse" on the demo database and two simulated terminals prints each planted
// near-duplicate once, in the window's column order followed by both employees' ids.
TEST_F(AnalysisTest, AnalyseCommandFindsThePlantedNearDuplicates)
{
    // SetUp opened the database file through the writer; it is closed here before writeDemoDb
    // writes the demo database to the same path.
    m_writer.close();
    DemoDbInfo planted;
    QString error;
    // The run uses 26 employees; planted receives their names and the index pairs of the
    // near-duplicates.
    ASSERT_TRUE(writeDemoDb(dbFile(), 26, &error, &planted)) << error.toStdString();

    int exitCode = -1;
    const std::string out = runVlface({"-t", sim(0).hostPort().toStdString(), "-t", sim(1).hostPort().toStdString(), "analyse",
                                       "--sqlite", dbFile().toStdString(), "--threshold", "90"},
                                      exitCode);
    EXPECT_EQ(exitCode, 0);
    QStringList found;
    for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        // Cells 0–2 and 3–5 are the two employees' names, cell 6 is the score and cells 7 and 8
        // are their ids. A score below the 90 threshold, or the same id twice, fails the test.
        ASSERT_EQ(cells.size(), 9) << line.toStdString();
        EXPECT_GE(cells[6].toInt(), 90);
        EXPECT_FALSE(cells[7].isEmpty());
        EXPECT_NE(cells[7], cells[8]);
        QStringList pair{cells.mid(0, 3).join(QLatin1Char(' ')), cells.mid(3, 3).join(QLatin1Char(' '))};
        // The two names are sorted, so (A,B) and (B,A) give the same key. A pair reported in both
        // orders would then appear twice in found and would no longer equal expected.
        pair.sort();
        found << pair.join(QLatin1Char('~'));
    }
    QStringList expected;
    for (const auto& [a, b] : planted.nearDuplicates) {
        QStringList pair{planted.names[a], planted.names[b]};
        pair.sort();
        expected << pair.join(QLatin1Char('~'));
    }
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);  // each pair once

    // The same run as JSON: one object a match, with the employees' ids.
    const std::string json = runVlface({"--json", "-t", sim(0).hostPort().toStdString(), "analyse", "--sqlite",
                                        dbFile().toStdString()},
                                       exitCode);
    EXPECT_EQ(exitCode, 0);
    // Each non-empty line is one object. The count must match the expected pairs, so the JSON
    // output also reports each pair only once.
    const QStringList objects = QString::fromStdString(json).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(objects.size(), expected.size());
    for (const QString& line : objects) {
        // A line that is not valid JSON gives an empty object, so the kind check fails instead of
        // the test crashing.
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("match"));
        EXPECT_FALSE(o.value(QStringLiteral("first")).toObject().value(QStringLiteral("id")).toString().isEmpty());
        EXPECT_FALSE(o.value(QStringLiteral("second")).toObject().value(QStringLiteral("lastName")).toString().isEmpty());
        EXPECT_GE(o.value(QStringLiteral("score")).toInt(), 90);
    }
}

// A terminal that refuses the password fails the run: exit 1, and the terminal is named.
TEST_F(AnalysisTest, AnalyseCommandFailsOnATerminalThatRefusesThePassword)
{
    m_writer.close();
    ASSERT_TRUE(writeDemoDb(dbFile(), 12));
    int exitCode = -1;
    std::string err;
    const std::string out = runVlface({"-t", sim(0).hostPort().toStdString(), "-p", "wrong", "analyse", "--sqlite",
                                       dbFile().toStdString()},
                                      exitCode, &err);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(out.empty());
    // The message names the terminal by host and port and shows the failed comparisons out of the
    // attempted ones.
    EXPECT_NE(err.find("terminal " + sim(0).hostPort().toStdString() + ": 3 of 3 comparisons failed, gave up"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("LAN_EXP-1001"), std::string::npos) << err;
    // After the failures the run stops, so the terminal has received at most three commands.
    EXPECT_LE(simCommands(0), 3);
}

// Without a database, or with an unreadable server configuration, nothing runs (usage error).
TEST_F(AnalysisTest, AnalyseCommandRefusesAMissingOrBrokenDatabaseSource)
{
    int exitCode = 0;
    // Neither --sqlite nor --server-config is given, which is a usage error (exit 2).
    runVlface({"-t", "127.0.0.1:1", "analyse"}, exitCode);
    EXPECT_EQ(exitCode, 2);

    const QString cfg = m_dir.filePath(QStringLiteral("server.config"));
    QFile f(cfg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The XML is well formed, but its root element is not the one the configuration reader
    // expects.
    f.write("<notconfig/>");
    f.close();
    exitCode = 0;
    const std::string out = runVlface({"-t", "127.0.0.1:1", "analyse", "--server-config", cfg.toStdString()}, exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(out.empty());

    // A file that is no access-control database says so before any terminal is asked.
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("not a database at all\n");
    t.close();
    m_writer.close();
    // The fixture's database is removed so that a fresh SQLite file holding only an unrelated
    // table can take its place.
    QFile::remove(dbFile());
    {
        // A named connection keeps this apart from any default connection. The braces end raw
        // before removeDatabase, because Qt requires that no QSqlDatabase object still refers to
        // the connection when it is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("halfway"));
        raw.setDatabaseName(dbFile());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(QSqlQuery(raw).exec(QStringLiteral("create table Other (x integer)")));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("halfway"));
    for (const QString& file : {text, dbFile()}) {
        std::string err;
        exitCode = 0;
        runVlface({"-t", sim().hostPort().toStdString(), "analyse", "--sqlite", file.toStdString()}, exitCode, &err);
        EXPECT_EQ(exitCode, 2) << err;
        EXPECT_NE(err.find("is not an access-control database: no table Employee"), std::string::npos) << err;
        // Zero commands shows that the database is checked before any terminal is contacted.
        EXPECT_EQ(simCommands(), 0);
    }
}
