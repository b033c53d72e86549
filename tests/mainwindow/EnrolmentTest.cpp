// Enrolment from photo files in the window: every file a person on every ticked terminal,
// with the report in the log pane and a second attempt for what failed.

#include "Enrolment.h"
#include "VlFaceDriver.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QColor>
#include <QImage>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

using Json = nlohmann::json;

// The report's frame line: two spaces followed by 41 dashes, placed above and below the report.
const QString kRule = QStringLiteral("  ") + QString(41, QLatin1Char('-'));

// Builds the four report lines. The count is the number of file-and-terminal pairs that succeeded,
// for example 3 files on 2 ticked terminals gives 6.
QStringList reportOf(int count)
{
    return {kRule, QStringLiteral("Обработка фото закончена"), QStringLiteral("Всего обработано: ") + QString::number(count),
            kRule};
}

struct Person {
    QString id;
    QString name;
    int faces = 0;
};

// Reads the simulator's state JSON. For each entry of "persons" it takes the id, the name and the
// size of the "faces" array as the face count.
QList<Person> personsOf(const TerminalSim& sim)
{
    const Json state = Json::parse(sim.stateJson().toStdString());
    QList<Person> persons;
    for (const Json& p : state["persons"])
        persons << Person{QString::fromStdString(p["id"].get<std::string>()), QString::fromStdString(p["name"].get<std::string>()),
                          int(p["faces"].size())};
    return persons;
}

class EnrolmentTest : public WindowFixture {
protected:
    // Clears any person-id source a test installed so that it does not carry over into the next
    // test.
    void TearDown() override { setPersonIdSource({}); }

    // Writes a 64x48 single-colour JPEG into the test folder and returns its path. A save failure
    // is reported but does not stop the test.
    QString photo(const QString& name, QColor color = Qt::darkCyan)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "JPG"));
        return path;
    }
    QStringList logLines() const { return window->logPane()->toPlainText().split(QLatin1Char('\n')); }
    // Queues the file list as the answer to the open-file dialog, starts the photo run and waits
    // until the window is idle again.
    void enrol(const QStringList& files)
    {
        dialogs->openAnswers << files;
        window->PhotosClick();
        ASSERT_TRUE(waitIdle());
    }
    // Lists every simulated terminal in farm order, so that row i is terminal i, then ticks all
    // rows.
    void tickAll(TerminalSimFarm& farm)
    {
        for (auto& sim : farm.terminals())
            addRow(sim->address());
        window->SelectAllClick();
    }
};

TEST_F(EnrolmentTest, EveryFileBecomesAPersonOnEveryTickedTerminal)
{
    auto farm = startTerminalsOn8090(3);
    ASSERT_TRUE(farm);
    open();
    tickAll(*farm);
    // Unticks the third row, so only terminals 0 and 1 should receive persons.
    list().setTicked(2, false);
    // The names derive from the file names: "Иванов Иван.jpg" gives "Иванов Иван", and "a.b.jpg"
    // loses only its last suffix to give "a.b". "Петров" has no suffix and is kept whole.
    const QStringList files{photo(QStringLiteral("Иванов Иван.jpg")), photo(QStringLiteral("a.b.jpg"), Qt::red),
                            photo(QStringLiteral("Петров"), Qt::green)};
    // Log text written before the run, used to show that enrolment appends to the pane rather than
    // clearing it.
    window->OnDriverLog(TFdObj::FdFaceDriver, QStringLiteral("что было"));
    QSignalSpy progress(window.get(), &TForm1::progressChanged);
    enrol(files);

    QStringList ids;
    for (int t = 0; t < 2; ++t) {
        const QList<Person> persons = personsOf(*farm->terminals()[size_t(t)]);
        ASSERT_EQ(persons.size(), 3);
        QStringList names;
        for (const Person& p : persons) {
            names << p.name;
            ids << p.id;
            EXPECT_EQ(p.faces, 1) << p.name.toStdString();
            const int id = p.id.toInt();
            // Every person id must parse as an integer from 0 to 16777214.
            EXPECT_TRUE(id >= 0 && id <= 16777214);
        }
        names.sort();
        EXPECT_EQ(names, (QStringList{"a.b", "Иванов Иван", "Петров"}));
    }
    ids.removeDuplicates();
    // Six ids are drawn, three files on two terminals.
    EXPECT_GE(ids.size(), 5);  // drawn per file and terminal; a repeat is possible, not likely twice
    EXPECT_TRUE(personsOf(*farm->terminals()[2]).isEmpty());

    // The pane keeps what it held; the report follows.
    QStringList expected{QStringLiteral("что было"), QStringLiteral("Старт обработки фото")};
    expected << reportOf(6);
    EXPECT_EQ(logLines(), expected);
    // For 3 files the first progress signal is (0, 2), one less than the file count. The last
    // signal returns to (0, 0).
    EXPECT_EQ(progress.first(), (QList<QVariant>{0, 2}));  // files - 1
    EXPECT_EQ(progress.last(), (QList<QVariant>{0, 0}));
    // CheckPhoto must read false once the run has ended.
    EXPECT_FALSE(window->client().CheckPhoto());
}

TEST_F(EnrolmentTest, NothingTickedSendsNothingAndReportsZero)
{
    open();
    QSignalSpy progress(window.get(), &TForm1::progressChanged);
    enrol({photo(QStringLiteral("one.jpg"))});
    // mid(1) skips the "Старт обработки фото" line. With no ticked terminal the report counts 0
    // and no error dialog is shown.
    EXPECT_EQ(logLines().mid(1), reportOf(0));
    EXPECT_TRUE(dialogs->errors.isEmpty());
    // With a single file the first progress signal is (0, 0), since its upper value is the file
    // count minus one.
    EXPECT_EQ(progress.first(), (QList<QVariant>{0, 0}));  // one file: a total of 0
}

// Three kinds of failure are set up. Terminal b refuses every command, junk.jpg holds 5000 bytes
// that are not a picture, and gone.jpg is never created.
TEST_F(EnrolmentTest, FailuresAreListedAndNoFacelessPersonStays)
{
    auto farm = startTerminalsOn8090(2);
    ASSERT_TRUE(farm);
    SimFaults refuse;
    refuse.status = 200;
    refuse.body = QStringLiteral(R"({"code":"LAN_EXP-3002","msg":"bad","result":1,"success":false})");
    farm->terminals()[1]->setFaults(refuse);  // refuses every person
    open();
    tickAll(*farm);
    QFile junk(dir.filePath(QStringLiteral("junk.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(5000, 'x'));  // no picture the terminal can decode
    junk.close();
    const QStringList files{photo(QStringLiteral("good.jpg")), junk.fileName(), dir.filePath(QStringLiteral("gone.jpg"))};
    enrol(files);

    const QList<Person> first = personsOf(*farm->terminals()[0]);
    ASSERT_EQ(first.size(), 1);  // the refused photo's person was deleted again; the missing file made none
    EXPECT_EQ(first[0].name, QStringLiteral("good"));
    const QStringList lines = logLines();
    const qsizetype report = lines.indexOf(QStringLiteral("Всего обработано: 1"));
    ASSERT_GE(report, 0) << window->logPane()->toPlainText().toStdString();
    // Failure lines start two lines after the count line, skipping the closing rule. The last of
    // them is the retry hint, removed before counting.
    QStringList failures = lines.mid(report + 2);
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_TRUE(failures.takeLast().startsWith(QStringLiteral("  Повторить неудачные: ")));
    const QString a = farm->terminals()[0]->address(), b = farm->terminals()[1]->address();
    // The five failures are good on b, junk on a and on b, and gone on a and on b. The checked
    // indices show the lines are ordered by file, then by terminal.
    ASSERT_EQ(failures.size(), 5) << window->logPane()->toPlainText().toStdString();
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("  good.jpg: ") + b + QStringLiteral(": ")));
    EXPECT_TRUE(failures[1].startsWith(QStringLiteral("  junk.jpg: ") + a + QStringLiteral(": ")));
    EXPECT_TRUE(failures[1].endsWith(QStringLiteral("(персона без фото удалена)")));
    EXPECT_EQ(failures[3], QStringLiteral("  gone.jpg: ") + a + QStringLiteral(": файл не прочитан: cannot read the file"));

    // The second attempt goes to the failed pairs only.
    farm->terminals()[1]->setFaults({});
    // The logs are attached after the first run and after b's refusals are cleared, so they count
    // only the retry's commands.
    CommandLog logA, logB;
    logA.attach(*farm->terminals()[0]);
    logB.attach(*farm->terminals()[1]);
    QAction* retry = nullptr;
    for (QAction* action : window->actions())
        if (action->text() == QStringLiteral("Повторить неудачные"))
            retry = action;
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isEnabled());
    retry->trigger();
    ASSERT_TRUE(waitIdle());
    // Terminal a receives a single create, for junk. gone.jpg still cannot be read, so no person
    // is created for it on either terminal. Terminal b ends with only "good" because junk's
    // faceless person is deleted again.
    EXPECT_EQ(logA.count(QStringLiteral("/person/create")), 1);  // junk again; good stays done
    EXPECT_EQ(logB.count(QStringLiteral("/person/create")), 2);  // good and junk
    QStringList names;
    for (const Person& p : personsOf(*farm->terminals()[1]))
        names << p.name;
    EXPECT_EQ(names, QStringList{QStringLiteral("good")});
}

// A file that fails on a terminal gets a line of its own in the report: file, terminal, and the
// terminal's code with its catalogue text or why the file was not sent.
struct FailureLineCase {
    // Each case writes one file to a single terminal and checks the one failure line the report
    // gets for it.
    const char* name;
    QString file;
    const char* content;  // "photo": a picture the terminal takes
    const char* answer;   // what the terminal answers every command, when not empty
    QString reason;       // after "  FILE: ADDRESS: "; TEXT stands for the catalogue text of LAN_EXP-4010
    friend void PrintTo(const FailureLineCase& c, std::ostream* os) { *os << c.name; }
};

class EnrolmentFailureLine : public EnrolmentTest, public ::testing::WithParamInterface<FailureLineCase> {};

TEST_P(EnrolmentFailureLine, NamesFileTerminalAndWhy)
{
    const FailureLineCase& c = GetParam();
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    // An empty `answer` leaves the terminal answering normally; otherwise it answers every command
    // with that body and status 200.
    if (c.answer[0]) {
        SimFaults f;
        f.status = 200;
        f.body = QString::fromUtf8(c.answer);
        farm->terminals()[0]->setFaults(f);
    }
    open();
    tickAll(*farm);
    QString path = dir.filePath(c.file);
    // The content "photo" writes a real JPEG through photo(). Any other content is written as raw
    // bytes, and "" gives an empty file.
    if (QByteArray(c.content) == "photo") {
        path = photo(c.file);
    } else {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
    }
    enrol({path});

    const QStringList lines = logLines();
    const qsizetype report = lines.indexOf(QStringLiteral("Всего обработано: 0"));
    ASSERT_GE(report, 0) << window->logPane()->toPlainText().toStdString();
    // After the count line come exactly the closing rule, one failure line and the retry hint,
    // which makes report + 4 lines in all.
    ASSERT_EQ(lines.size(), report + 4) << window->logPane()->toPlainText().toStdString();
    QString reason = c.reason;
    // TEXT is replaced by whatever catalogue text the client gives for LAN_EXP-4010, so the case
    // does not depend on that text.
    reason.replace(QLatin1String("TEXT"), window->client().GetErrStr(QStringLiteral("LAN_EXP-4010")));
    QString shown = c.file;
    // A line break in a file name is expected to appear as the two characters backslash and n,
    // which keeps each failure on one log line.
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    EXPECT_EQ(lines[report + 2], QStringLiteral("  ") + shown + QStringLiteral(": ") + farm->terminals()[0]->address()
                                     + QStringLiteral(": ") + reason);
    EXPECT_TRUE(lines[report + 3].startsWith(QStringLiteral("  Повторить неудачные: ")));
}

// The cases cover four reasons. A picture refused with a code gives the code, its text and a note
// that the person was deleted. A file that cannot be read gives its read error. A refusal without
// a code gives "Failed".
INSTANTIATE_TEST_SUITE_P(
    Files, EnrolmentFailureLine,
    ::testing::Values(
        FailureLineCase{"PhotoRefused", QStringLiteral("junk.jpg"), "not a picture", "",
                        QStringLiteral("LAN_EXP-4010 TEXT (персона без фото удалена)")},
        FailureLineCase{"EmptyFile", QStringLiteral("empty.jpg"), "", "",
                        QStringLiteral("файл не прочитан: the file is empty")},
        FailureLineCase{"RefusedWithoutCode", QStringLiteral("anna.jpg"), "photo", R"({"success":false})",
                        QStringLiteral("Failed")},
        FailureLineCase{"NameWithLineBreak", QStringLiteral("two\nlines.jpg"), "not a picture", "",
                        QStringLiteral("LAN_EXP-4010 TEXT (персона без фото удалена)")}),
    [](const auto& info) { return std::string(info.param.name); });

// Each command on the terminal is delayed 300 ms, so the run is still busy when Stop is pressed.
// The test waits until the simulator has counted at least one command.
TEST_F(EnrolmentTest, StopEndsTheRunBetweenFilesWithTheReport)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    SimFaults slow;
    slow.delayMs = 300;
    farm->terminals()[0]->setFaults(slow);
    open();
    tickAll(*farm);
    dialogs->openAnswers << QStringList{photo(QStringLiteral("one.jpg")), photo(QStringLiteral("two.jpg")),
                                        photo(QStringLiteral("three.jpg"))};
    window->PhotosClick();
    ASSERT_TRUE(window->isRunning());
    // While the run is going, the photo entry stays disabled so that a second run cannot start.
    EXPECT_FALSE(window->action(QStringLiteral("Доб. фото из файлов"))->isEnabled());
    // Stop once the first file is on its way to the terminal.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Json::parse(farm->terminals()[0]->stateJson().toStdString())["commands"].get<int>() > 0; }, 10000));
    window->StopClick();
    ASSERT_TRUE(waitIdle());
    // The file in flight ends; the others are not begun; the report still comes.
    ASSERT_EQ(personsOf(*farm->terminals()[0]).size(), 1);
    EXPECT_EQ(logLines().mid(1), reportOf(1));
    EXPECT_FALSE(window->client().CheckPhoto());
}

// A separate client first creates person 100 on the terminal. The id source then yields 100 and
// then 101, so the first draw collides and a second is made: 2 draws, and ids "100" and "101" on
// the terminal.
TEST_F(EnrolmentTest, AnIdTheTerminalHoldsIsDrawnAfresh)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    TVlFaceDriver client(2000);
    client.SetDrviverIp(farm->terminals()[0]->hostPort());
    TAnsw_Person taken;
    taken.SetId(QStringLiteral("100"));
    taken.SetName(QStringLiteral("Занят"));
    ASSERT_TRUE(client.PersonCreate(taken));
    std::atomic<int> draws{0};
    setPersonIdSource([&draws] { return QString::number(100 + draws++); });
    open();
    tickAll(*farm);
    enrol({photo(QStringLiteral("new.jpg"))});
    EXPECT_EQ(draws.load(), 2);
    QStringList ids;
    for (const Person& p : personsOf(*farm->terminals()[0]))
        ids << p.id;
    EXPECT_EQ(ids, (QStringList{"100", "101"}));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Всего обработано: 1")));

    // Any other refusal is not drawn again.
    draws = 0;
    // An id the terminal rejects for another reason is not drawn again, so the source is called
    // exactly once.
    setPersonIdSource([&draws] {
        ++draws;
        return QStringLiteral("not valid!");
    });
    enrol({photo(QStringLiteral("other.jpg"))});
    EXPECT_EQ(draws.load(), 1);
}

}  // namespace
