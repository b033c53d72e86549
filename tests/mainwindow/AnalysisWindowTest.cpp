// The photo-uniqueness analysis window, opened from "Анализ базы ВЛ" of the real main window,
// reading an SQLite copy of the access-control database and comparing on simulated terminals.
#include "AnalysisRun.h"
#include "AnalysisWindow.h"
#include "DemoDb.h"
#include "MatchReview.h"
#include "ServerCfg.h"
#include "ServicePanels.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

namespace {

const QString kConnecting = QStringLiteral("Подключение к базе…");
const QString kStarted = QStringLiteral(" Старт проверки");
const QString kFinished = QStringLiteral(" Проверка закончена");

struct Employee {
    QString id;
    QString last;
    quint32 face = 0;   // demo photo seed; 0: no photo
    quint32 noise = 0;  // > 0: a slightly disturbed copy of that face
};

class AnalysisWindowTest : public WindowFixture {
protected:
    QString dbFile() const { return dir.filePath(QStringLiteral("vl.db")); }

    // Writes the server configuration file that preparation reads, with the login fixed to "sa".
    // The parent folder is created first because QFile cannot open a file whose folder does not
    // exist yet.
    void writeServerConfig(const QString& instance = QStringLiteral("127.0.0.1,1433"),
                           const QString& password = QStringLiteral("pw")) const
    {
        const QString file = serverConfigPathIn(dir.path());
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<config><SqlServerInstance>%1</SqlServerInstance><SqlServerLogin>sa</SqlServerLogin>"
                               "<SqlServerPassword>%2</SqlServerPassword></config>")
                    .arg(instance, password)
                    .toUtf8());
    }
    // Builds the database inside one transaction: each employee is added, then a single photo in
    // slot 1 if `face` is non-zero. The commit and close come before any window opens, so the
    // analysis reads a complete file.
    void makeDb(const QList<Employee>& employees)
    {
        DemoDbWriter db;
        ASSERT_TRUE(db.create(dbFile())) << db.lastError().toStdString();
        ASSERT_TRUE(db.begin());
        for (const Employee& e : employees) {
            ASSERT_TRUE(db.addEmployee(e.id, e.last, QStringLiteral("Имя"), QStringLiteral("Отчество")));
            if (e.face) {
                ASSERT_TRUE(db.addPhoto(e.id, 1, photoOf(e)));
            }
        }
        ASSERT_TRUE(db.commit());
        db.close();
    }
    // The tests rely on this giving the same bytes for the same seeds, so they can recompute
    // exactly what a terminal should have received or what the review should show.
    static QByteArray photoOf(const Employee& e) { return demoPhoto(e.face, e.noise); }

    // `rows` simulated terminals listed, the 1-based rows in `ticked` ticked; each terminal
    // logs what it accepts.
    void openWindow(int rows, const QList<int>& ticked, const QString& standIn = {})
    {
        // One simulated terminal per listed row. The logs are sized and attached by index, so
        // logs[i] always records sim(i), and firstPictures(i) reads the terminal at list row i+1.
        farm = startTerminalsOn8090(rows);
        ASSERT_TRUE(farm);
        logs = std::vector<CommandLog>(size_t(rows));
        for (int i = 0; i < rows; ++i)
            logs[size_t(i)].attach(sim(i));
        // A null `standIn` falls back to the SQLite copy. An empty but non-null string, as
        // PreparationTest passes with QString(QLatin1String("")), is not null, so it reaches the
        // window unchanged and selects the configured SQL Server.
        TForm1Options o = options();
        o.analysisStandIn = standIn.isNull() ? dbFile() : standIn;
        window = std::make_unique<TForm1>(o);
        window->show();
        // Rows are added in terminal order. `ticked` is 1-based, so ticked {2, 4, 7} ticks list
        // indexes 1, 3 and 6.
        for (int i = 0; i < rows; ++i)
            addRow(sim(i).address());
        for (int row : ticked)
            list().setTicked(row - 1, true);
    }
    TerminalSim& sim(int i) const { return *farm->terminals()[size_t(i)]; }
    // The encoded first pictures of the comparisons terminal `i` was asked for.
    QList<QByteArray> firstPictures(int i) const
    {
        // Walks every command the terminal logged, in logged order. It keeps only comparison
        // requests and base64-decodes the field after the five-character "img1=" prefix, so each
        // entry is the exact picture bytes sent.
        QList<QByteArray> pictures;
        for (const auto& [path, fields] : logs[size_t(i)].commands())
            if (path == QStringLiteral("/photoComparison"))
                for (const QString& f : fields)
                    if (f.startsWith(QStringLiteral("img1=")))
                        pictures << QByteArray::fromBase64(f.mid(5).toLatin1());
        return pictures;
    }

    // "Выполнить" of the group: the analysis window, shown and prepared.
    TForm3& openAnalysis(bool expectReady = true)
    {
        // Clicking "Выполнить" creates and shows the form at once. The wait of up to 30 s covers
        // the background preparation, and on a mismatch in readiness the collected error dialogs
        // are printed to explain why.
        window->analysisPanel()->run->click();
        TForm3* form = window->analysisPanel()->form3();
        EXPECT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([form] { return !form->isPreparing(); }, 30000));
        EXPECT_EQ(form->isReady(), expectReady) << dialogs->errors.join(QLatin1Char('|')).toStdString();
        return *form;
    }
    // Empty lines are dropped, so counts and first/last checks see only real memo entries.
    static QStringList memoLines(const TForm3& f) { return f.memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // Counts memo lines by their suffix, so the check does not depend on whatever text precedes
    // the marker on each line.
    static int linesEnding(const TForm3& f, const QString& tail)
    {
        int n = 0;
        for (const QString& line : memoLines(f))
            n += line.endsWith(tail) ? 1 : 0;
        return n;
    }
    // Starts and waits until every worker has ended.
    static bool runToEnd(TForm3& f)
    {
        // Both conditions are needed: the worker list can be empty before the first worker starts
        // or after a stop, but only a finished run writes the closing line. A run that never
        // closes makes this return false after 60 s.
        f.startButton->click();
        return QTest::qWaitFor([&f] { return f.run().ThreadList().isEmpty() && linesEnding(f, kFinished) > 0; }, 60000);
    }
    static QStringList rowTexts(const TForm3& f)
    {
        QStringList rows;
        for (int r = 0; r < f.grid->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < f.grid->columnCount(); ++c)
                cells << f.grid->item(r, c)->text();
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    static void setDelay(TerminalSim& s, int ms)
    {
        // Replaces the terminal's faults with a set in which only the response delay is given;
        // calling it with 0 removes the delay again.
        SimFaults faults;
        faults.delayMs = ms;
        s.setFaults(faults);
    }

    // Members are destroyed in reverse order, so the farm, which holds the terminals, is torn down
    // while the logs it still calls are alive.
    std::vector<CommandLog> logs;
    std::unique_ptr<TerminalSimFarm> farm;  // after the logs: it stops calling them first
};

// Four employees: Борисов's photo is a near copy of Алексеев's, the others unlike anyone.
const QList<Employee> kPlanted{
    {QStringLiteral("e1"), QStringLiteral("Алексеев"), 11, 0},
    {QStringLiteral("e2"), QStringLiteral("Борисов"), 11, 7},
    {QStringLiteral("e3"), QStringLiteral("Васильев"), 23, 0},
    {QStringLiteral("e4"), QStringLiteral("Григорьев"), 37, 0},
};

// ---------------------------------------------------------------------------------------
// Layout and the way in

TEST_F(AnalysisWindowTest, OpensWithItsControlsAndCountsTheEmployees)
{
    // Four employees, so preparation must report a count of 4 and a progress text at 0 of 4 before
    // anything runs.
    makeDb(kPlanted);
    writeServerConfig();
    openWindow(1, {1});
    TForm3& f = openAnalysis();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Анализ базы ВЛ на уникальность фотографий"));
    EXPECT_TRUE(f.isModal());
    EXPECT_EQ(f.size(), QSize(702, 422));
    EXPECT_EQ(f.startButton->text(), QStringLiteral("Выполнить анализ"));
    EXPECT_EQ(f.stopButton->text(), QStringLiteral("Остановить"));
    EXPECT_EQ(f.saveButton->text(), QStringLiteral("Сохранить лог"));
    // Threshold spans 60..100 and starts at 90; the photo slot spans 1..5 and starts at 1.
    EXPECT_EQ(std::make_tuple(f.threshold->minimum(), f.threshold->maximum(), f.threshold->value()), std::make_tuple(60, 100, 90));
    EXPECT_EQ(std::make_tuple(f.photo->minimum(), f.photo->maximum(), f.photo->value()), std::make_tuple(1, 5, 1));
    EXPECT_EQ(f.threshold->accessibleName(), QStringLiteral("Порог сравнения:"));
    EXPECT_TRUE(f.workers->isReadOnly());
    EXPECT_EQ(f.workers->text(), QStringLiteral("0"));
    QStringList headers;
    for (int c = 0; c < f.grid->columnCount(); ++c)
        headers << f.grid->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Фамилия", "Имя", "Отчество", "Фамилия", "Имя", "Отчество", "Сходство"}));
    EXPECT_EQ(f.grid->selectionBehavior(), QAbstractItemView::SelectRows);
    const QList<int> sizes = f.splitter->sizes();
    // The splitter's first pane takes about 83% of the total height, with ±3% allowed for platform
    // rounding.
    EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.83, 0.03);
    EXPECT_EQ(f.employeeCount(), 4);
    EXPECT_EQ(f.progress->text(), QStringLiteral("0 из 4 (0%)"));
    EXPECT_TRUE(f.memo->toPlainText().isEmpty());
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// Preparation that cannot succeed says why and leaves "Выполнить анализ" disabled; the window
// shows at once and counts in the background.
struct PreparationCase {
    // One preparation failure. `config` decides whether a configuration file is written;
    // `standInExists` decides whether the SQLite file is created.
    const char* name;
    bool config;
    const char* password;
    bool sqlServer;      // the configuration's SQL Server instead of the SQLite copy
    bool standInExists;
    const char* error;   // the exact text, or "" for any database client text
};
// Lets gtest print the case by name instead of dumping the struct's bytes.
void PrintTo(const PreparationCase& c, std::ostream* os) { *os << c.name; }
class PreparationTest : public AnalysisWindowTest, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(PreparationTest, FailureIsShownAndStartStaysDisabled)
{
    const PreparationCase& c = GetParam();
    if (c.standInExists)
        makeDb(kPlanted);
    if (c.config)
        writeServerConfig(QStringLiteral("127.0.0.1,%1").arg(unusedPort()), QString::fromUtf8(c.password));
    openWindow(1, {1}, c.sqlServer ? QString(QLatin1String("")) : dbFile());
    window->analysisPanel()->run->click();
    TForm3* f = window->analysisPanel()->form3();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->isVisible());
    // Only with a configuration and a non-empty password does preparation get as far as
    // connecting, so only then is the form still preparing right after the click, showing just the
    // connecting text.
    if (c.config && *c.password) {
        // Shown before the database has answered; the window keeps serving events meanwhile.
        EXPECT_TRUE(f->isPreparing());
        EXPECT_EQ(f->memo->toPlainText(), kConnecting);
    }
    ASSERT_TRUE(QTest::qWaitFor([f] { return !f->isPreparing(); }, 60000));
    EXPECT_FALSE(f->isReady());
    EXPECT_FALSE(f->startButton->isEnabled());
    ASSERT_EQ(dialogs->errors.size(), 1);
    if (*c.error)
        EXPECT_EQ(dialogs->errors[0], QString::fromUtf8(c.error));
    else
        EXPECT_FALSE(dialogs->errors[0].trimmed().isEmpty());
    // After a failure the connecting text is gone and the memo is empty again.
    EXPECT_TRUE(f->memo->toPlainText().isEmpty());
    // With preparation failed, the click must not create any worker.
    f->startButton->click();  // nothing to start
    EXPECT_TRUE(f->run().ThreadList().isEmpty());
}

// Only the missing-configuration case has a fixed message; the other three accept any non-blank
// text from the database client. The two SQLite cases differ in whether the configuration or the
// database file is missing.
INSTANTIATE_TEST_SUITE_P(
    Analysis, PreparationTest,
    ::testing::Values(
        PreparationCase{"NoConfigurationFile", false, "pw", false, true,
                        "Не найден экземпляр сервера ВЛ\rЗапусите утилиту на сервере ВЛ"},
        PreparationCase{"EmptySqlServerPassword", true, "", false, true, ""},
        PreparationCase{"SqlServerCannotBeReached", true, "pw", true, false, ""},
        PreparationCase{"DatabaseFileMissing", true, "pw", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Runs

TEST_F(AnalysisWindowTest, RunFindsThePlantedPairAndCountsItsWorkersBackToZero)
{
    // Two ticked terminals share four employees, and only Алексеев and Борисов share a seed.
    makeDb(kPlanted);
    writeServerConfig();
    openWindow(2, {1, 2});
    TForm3& f = openAnalysis();
    QStringList counts;
    // Records every worker-count text the field shows, so the test can see it rise and fall.
    QObject::connect(f.workers, &QLineEdit::textChanged, &f, [&counts](const QString& t) { counts << t; });
    ASSERT_TRUE(runToEnd(f));

    // Each pair is reported by the worker whose slice holds its first employee.
    QStringList rows = rowTexts(f);
    ASSERT_EQ(rows.size(), 2);
    rows.sort();
    // The score must clear the default threshold of 90. It stays below 100 because Борисов's photo
    // is a disturbed copy, not an identical one.
    const int score = f.grid->item(0, 6)->text().toInt();
    EXPECT_GE(score, 90);
    EXPECT_LE(score, 99);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Алексеев|Имя|Отчество|Борисов|Имя|Отчество|"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("Борисов|Имя|Отчество|Алексеев|Имя|Отчество|"))) << rows[1].toStdString();

    // The count must end at zero. Whether it reached 2 or only 1 depends on whether one worker
    // ended before the other started.
    EXPECT_EQ(counts.last(), QStringLiteral("0"));
    EXPECT_TRUE(counts.contains(QStringLiteral("2")) || counts.contains(QStringLiteral("1")));
    const QStringList lines = memoLines(f);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().endsWith(kStarted));
    EXPECT_TRUE(lines.last().endsWith(kFinished));
    // After a finished run the progress text returns to zero of zero.
    EXPECT_EQ(f.progress->text(), QStringLiteral("0 из 0 (0%)"));
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// Workers take the ticked rows in list order: the k-th ticked terminal compares the k-th
// slice of the employees sorted by name.
TEST_F(AnalysisWindowTest, TickedRowsTwoFourSevenGetTheSlicesInOrder)
{
    // Inserted out of name order: sorted by surname the order is x1, x2, x3, which is why `sorted`
    // takes elements 1, 2 and 0.
    const QList<Employee> three{{QStringLiteral("x3"), QStringLiteral("Васильев"), 23, 0},
                                {QStringLiteral("x1"), QStringLiteral("Алексеев"), 11, 0},
                                {QStringLiteral("x2"), QStringLiteral("Борисов"), 37, 0}};
    makeDb(three);
    writeServerConfig();
    openWindow(7, {2, 4, 7});
    TForm3& f = openAnalysis();
    ASSERT_TRUE(runToEnd(f));

    const QList<QByteArray> sorted{photoOf(three[1]), photoOf(three[2]), photoOf(three[0])};
    // 0-based terminal indexes of ticked rows 2, 4 and 7.
    const QList<int> tickedIndexes{1, 3, 6};
    // With three employees and three workers, each slice holds one employee. That worker compares
    // its own photo against all three, so every request it sends carries the same first picture.
    for (int k = 0; k < 3; ++k) {
        const QList<QByteArray> firsts = firstPictures(tickedIndexes[k]);
        ASSERT_EQ(firsts.size(), 3) << "worker " << k;  // its own photo, then the two others
        for (const QByteArray& p : firsts)
            EXPECT_EQ(p, sorted[k]) << "worker " << k;
    }
    for (int unticked : {0, 2, 4, 5})
        EXPECT_TRUE(firstPictures(unticked).isEmpty()) << unticked;
    // All seeds differ, so no pair reaches the threshold and the grid stays empty.
    EXPECT_EQ(f.grid->rowCount(), 0);
}

// Slices past the employee list and empty slices end at once; the run still ends with its line.
struct SliceCase {
    // `rows` is the number of grid rows expected after the run.
    const char* name;
    int employees;
    int terminals;
    int rows;
};
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }
class SliceTest : public AnalysisWindowTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(SliceTest, EveryWorkerEndsAndTheRunIsClosed)
{
    const SliceCase& c = GetParam();
    // The first `employees` entries of kPlanted; with 2 that is exactly the near-copy pair, which
    // yields 2 rows.
    makeDb(kPlanted.mid(0, c.employees));
    writeServerConfig();
    QList<int> ticked;
    for (int i = 1; i <= c.terminals; ++i)
        ticked << i;
    openWindow(c.terminals, ticked);
    TForm3& f = openAnalysis();
    EXPECT_EQ(f.employeeCount(), c.employees);
    ASSERT_TRUE(runToEnd(f));
    EXPECT_EQ(f.grid->rowCount(), c.rows);
    EXPECT_EQ(f.workers->text(), QStringLiteral("0"));
    EXPECT_TRUE(memoLines(f).last().endsWith(kFinished));
    // A worker whose slice starts past the last employee sends nothing to its terminal.
    for (int i = c.employees; i < c.terminals; ++i)
        EXPECT_TRUE(firstPictures(i).isEmpty()) << i;
}

INSTANTIATE_TEST_SUITE_P(Analysis, SliceTest,
                         ::testing::Values(SliceCase{"NoEmployees", 0, 3, 0},
                                           SliceCase{"FewerEmployeesThanTerminals", 2, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalysisWindowTest, ThresholdOfHundredReportsNothing)
{
    makeDb(kPlanted);
    writeServerConfig();
    openWindow(1, {1});
    TForm3& f = openAnalysis();
    // The near copy scores below 100, so no row appears, yet comparisons are still sent to the
    // terminal.
    f.threshold->setValue(100);
    ASSERT_TRUE(runToEnd(f));
    EXPECT_EQ(f.grid->rowCount(), 0);
    EXPECT_GT(firstPictures(0).size(), 0);
}

// "Остановить" and a second start: the stopped workers' share leaves the count, so the next
// run counts down to zero and is closed once.
TEST_F(AnalysisWindowTest, StopAndSecondStartLeaveTheCountRight)
{
    makeDb(kPlanted);
    writeServerConfig();
    openWindow(1, {1});
    // A 200 ms delay per answer keeps the single worker busy long enough to be stopped or
    // restarted mid-run.
    setDelay(sim(0), 200);
    TForm3& f = openAnalysis();

    f.startButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.workers->text() == QStringLiteral("1"); }, 10000));
    // Stopping resets the worker count and the progress at once. The 600 ms wait then checks that
    // the stopped run never writes a closing line.
    f.stopButton->click();
    EXPECT_EQ(f.workers->text(), QStringLiteral("0"));
    EXPECT_EQ(f.progress->text(), QStringLiteral("0 из 0 (0%)"));
    EXPECT_TRUE(f.run().ThreadList().isEmpty());
    QTest::qWait(600);
    EXPECT_EQ(linesEnding(f, kFinished), 0);

    f.startButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.workers->text() == QStringLiteral("1"); }, 10000));
    // Captured before the restart, so the test can check that the old worker was told to end.
    const QList<TFaceCheck*> first = f.run().ThreadList();
    ASSERT_EQ(first.size(), 1);
    // Starting again while a run is active ends the old worker, clears the grid and restarts the
    // progress at zero of 4.
    f.startButton->click();  // while the first run's worker compares
    EXPECT_TRUE(first[0]->Terminated());
    EXPECT_EQ(f.grid->rowCount(), 0);
    EXPECT_TRUE(f.progress->text().endsWith(QStringLiteral(" из 4 (0%)"))) << f.progress->text().toStdString();
    // Removing the delay lets the third run finish. There are three start lines, one per click,
    // but only one closing line, because the two earlier runs never closed.
    setDelay(sim(0), 0);
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.run().ThreadList().isEmpty() && linesEnding(f, kFinished) > 0; }, 60000));
    EXPECT_EQ(linesEnding(f, kStarted), 3);
    EXPECT_EQ(linesEnding(f, kFinished), 1);
    EXPECT_EQ(f.workers->text(), QStringLiteral("0"));
    EXPECT_EQ(f.grid->rowCount(), 2);
}

// ---------------------------------------------------------------------------------------
// "Сохранить лог"

TEST_F(AnalysisWindowTest, SaveWritesTheGridAsEscapedHtmlAndOpensIt)
{
    // The second surname contains '<', '&' and '>' so that escaping can be checked in the saved
    // HTML.
    QList<Employee> names = kPlanted.mid(0, 2);
    names[1].last = QStringLiteral("Борисов <Б&К>");
    makeDb(names);
    writeServerConfig();
    openWindow(1, {1});
    TForm3& f = openAnalysis();
    const QString file = QDir(dir.filePath(QStringLiteral("program"))).filePath(QStringLiteral("log.html"));

    // Saving before any run writes only the header row, and the file is opened once through the
    // recorded URL.
    f.saveButton->click();  // before any run: the header row alone
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QString header = QString::fromUtf8(before.readAll());
    EXPECT_TRUE(header.contains(QStringLiteral(
        "<tr><th>Фамилия</th><th>Имя</th><th>Отчество</th><th>Фамилия</th><th>Имя</th><th>Отчество</th><th>Сходство</th></tr>")));
    EXPECT_FALSE(header.contains(QStringLiteral("<td>")));
    ASSERT_EQ(openedUrls.size(), 1);
    EXPECT_EQ(openedUrls[0], QUrl::fromLocalFile(file));

    ASSERT_TRUE(runToEnd(f));
    ASSERT_EQ(f.grid->rowCount(), 2);
    f.saveButton->click();
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(after.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Борисов &lt;Б&amp;К&gt;</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<Б&К>")));
    // Three <tr> rows: the header plus the pair in both directions.
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 3);
}

TEST_F(AnalysisWindowTest, SaveGoesToTheSettingsFolderWhenTheProgramFolderCannotBeWritten)
{
    makeDb(kPlanted.mid(0, 1));
    writeServerConfig();
    // The window is built by hand instead of through openWindow because `programFolder` must be
    // set in the options first; no command logs are attached here.
    farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    TForm1Options o = options();
    o.analysisStandIn = dbFile();
    o.programFolder = dir.filePath(QStringLiteral("not-a-folder"));
    // A plain file at the folder's path makes the program folder unwritable, which forces the save
    // into the settings folder.
    QFile blocker(o.programFolder);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window = std::make_unique<TForm1>(o);
    window->show();
    addRow(farm->terminals()[0]->address());
    list().setTicked(0, true);
    TForm3& f = openAnalysis();

    f.saveButton->click();
    const QString moved = QDir(window->settingsFolder()).filePath(QStringLiteral("log.html"));
    EXPECT_TRUE(QFile::exists(moved));
    ASSERT_EQ(openedUrls.size(), 1);
    EXPECT_EQ(openedUrls[0], QUrl::fromLocalFile(moved));
    // The memo names the fallback location in native separators, and no error dialog is raised.
    EXPECT_TRUE(f.memo->toPlainText().contains(QDir::toNativeSeparators(moved)));
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// ---------------------------------------------------------------------------------------
// Review of a match

TEST_F(AnalysisWindowTest, DoubleClickShowsBothPhotosAndKeysStepThroughTheMatches)
{
    makeDb(kPlanted);
    writeServerConfig();
    openWindow(1, {1});
    TForm3& f = openAnalysis();
    ASSERT_TRUE(runToEnd(f));
    ASSERT_EQ(f.grid->rowCount(), 2);

    const QRect cell = f.grid->visualRect(f.grid->model()->index(0, 1));
    // The single click selects the row before the double click opens the review.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    TMatchReview* review = f.review();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(review->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([review] { return review->loaded(); }, 10000));

    // Which direction of the pair lands in row 0 is not fixed, so the expected photos follow
    // whichever surname the grid shows first.
    const bool alekseevFirst = f.grid->item(0, 0)->text() == QStringLiteral("Алексеев");
    const QImage alekseev = QImage::fromData(photoOf(kPlanted[0]));
    const QImage borisov = QImage::fromData(photoOf(kPlanted[1]));
    EXPECT_EQ(review->firstPhoto->image(), alekseevFirst ? alekseev : borisov);
    EXPECT_EQ(review->secondPhoto->image(), alekseevFirst ? borisov : alekseev);
    EXPECT_EQ(review->firstCaption->text(), f.grid->item(0, 0)->text() + QStringLiteral(" Имя Отчество"));
    EXPECT_TRUE(review->scoreLabel->text().contains(f.grid->item(0, 6)->text()));
    // The label shows the current match's score and its position, 1 of 2; "previous" is disabled
    // at the first match.
    EXPECT_TRUE(review->scoreLabel->text().contains(QStringLiteral("1 из 2")));
    EXPECT_FALSE(review->previous->isEnabled());

    // Right moves the review to the next match and also moves the grid's current row; at the last
    // match, Right leaves the index unchanged.
    QTest::keyClick(review, Qt::Key_Right);
    EXPECT_EQ(review->index(), 1);
    EXPECT_EQ(f.grid->currentRow(), 1);
    ASSERT_TRUE(QTest::qWaitFor([review] { return review->loaded(); }, 10000));
    EXPECT_EQ(review->firstPhoto->image(), alekseevFirst ? borisov : alekseev);
    EXPECT_FALSE(review->next->isEnabled());
    QTest::keyClick(review, Qt::Key_Right);  // past the last match: stays
    EXPECT_EQ(review->index(), 1);
    // PageUp steps back to the first match.
    QTest::keyClick(review, Qt::Key_PageUp);
    EXPECT_EQ(review->index(), 0);
}

}  // namespace
