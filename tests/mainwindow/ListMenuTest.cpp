// The terminal list's context menu, the configuration dialog and the table exports, driven
// headless against simulated terminals on loopback with the dialogs answered by a script.
// The dialog opens window-modal without a nested event loop, so tests read and drive it as
// it stands.

#include "ConfigDialog.h"
#include "ListMenu.h"
#include "TableExport.h"
#include "VlFaceDriver.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTableView>
#include <QTest>

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using Json = nlohmann::json;

// The exact menu captions. trigger() finds actions by this text, so each must match the menu word
// for word.
const QString kReadConfig = QStringLiteral("Запросить конфиг.");
const QString kLoadConfig = QStringLiteral("Загрузить конфиг.");
const QString kCallbacks = QStringLiteral("Запросить CallBacks");
const QString kRelay = QStringLiteral("Отправить команду реле");
const QString kRs232 = QStringLiteral("Отправить код в RS232");
const QString kWiegand = QStringLiteral("Отправить код в Wiegand");
const QString kText = QStringLiteral("Отправить текст");
const QString kWeb = QStringLiteral("Открыть WEB интерфейс");
const QString kSaveLog = QStringLiteral("Сохранить лог");

// Returns the "config" object from the simulator's state JSON.
Json configOf(const TerminalSim& sim) { return Json::parse(sim.stateJson().toStdString())["config"]; }

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT inside this void helper returns only from the helper; the calling test goes on after
// a failed open.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Changes a terminal's configuration as another program would.
void configure(const TerminalSim& sim, const std::function<void(TAnsw_DeviceConfig&)>& change)
{
    // A separate driver client reads the terminal's configuration, applies `change` and writes it
    // back. A failed write reports the client's last error code.
    TVlFaceDriver client(2000);
    client.SetDrviverIp(sim.hostPort());
    ASSERT_TRUE(client.GetDeviceConfig());
    change(client.Config());
    ASSERT_TRUE(client.SetConfig()) << client.LastErrCode().toStdString();
}

class ListMenuTest : public WindowFixture {
protected:
    // The menu object is looked up as a child of the window each time rather than stored.
    TListMenu* menu() const { return window->findChild<TListMenu*>(); }
    TForm2* form() const { return menu()->form(); }
    // Makes `row` current through its column-1 cell.
    void setCurrent(int row) const { window->terminalView()->setCurrentIndex(list().index(row, 1)); }
    void trigger(const QString& caption) const
    {
        QAction* a = menu()->action(caption);
        ASSERT_NE(a, nullptr) << caption.toStdString();
        a->trigger();
    }
    QStringList logLines() const
    {
        const QString text = window->logPane()->toPlainText();
        // An empty pane yields an empty list, because splitting "" would give one empty string.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // A farm listed in the window, each terminal's successful commands recorded.
    void startWith(int count)
    {
        // The command logs are attached before the window opens, so every successful command from
        // the test's own actions is recorded. Rows are added in farm order, so row i is sim(i).
        farm = startTerminalsOn8090(count);
        ASSERT_TRUE(farm);
        logs = std::vector<CommandLog>(size_t(count));
        for (int i = 0; i < count; ++i)
            logs[size_t(i)].attach(*farm->terminals()[size_t(i)]);
        open();
        for (auto& sim : farm->terminals())
            addRow(sim->address());
    }
    TerminalSim& sim(int i) const { return *farm->terminals()[size_t(i)]; }
    // The fields a terminal accepted for `path`, password left out; one list per command.
    QList<QStringList> sent(int i, const QString& path) const
    {
        QList<QStringList> out;
        for (const auto& [p, fields] : logs[size_t(i)].commands()) {
            if (p != path)
                continue;
            QStringList f = fields;
            f.removeIf([](const QString& s) { return s.startsWith(QStringLiteral("pass=")); });
            out << f;
        }
        return out;
    }

    std::unique_ptr<TerminalSimFarm> farm;
    std::vector<CommandLog> logs;
};

// ---------------------------------------------------------------------------------------
// The menu itself.

TEST_F(ListMenuTest, NineEntriesInOrderWithTheTextCommandHidden)
{
    // Nine entries appear in a fixed order, and the text command is present but hidden.
    open();
    QStringList captions, hidden;
    for (QAction* a : menu()->menu()->actions()) {
        captions << a->text();
        if (!a->isVisible())
            hidden << a->text();
    }
    EXPECT_EQ(captions, (QStringList{kReadConfig, kLoadConfig, kCallbacks, kRelay, kRs232, kWiegand, kText, kWeb, kSaveLog}));
    EXPECT_EQ(hidden, QStringList{kText});

    // Without a current row only the list's export is offered; with one, everything.
    const auto enabled = [this] {
        QStringList e;
        for (QAction* a : menu()->menu()->actions())
            if (a->isVisible() && a->isEnabled())
                e << a->text();
        return e;
    };
    // Enabled states are read while the menu is popped up. With no current row only "Сохранить
    // лог" is enabled; with one, all 8 visible entries are.
    menu()->menu()->popup(QPoint(10, 10));
    EXPECT_EQ(enabled(), QStringList{kSaveLog});
    menu()->menu()->hide();
    addRow(QStringLiteral("10.0.0.5"));
    setCurrent(0);
    menu()->menu()->popup(QPoint(10, 10));
    EXPECT_EQ(enabled().size(), 8);
    menu()->menu()->hide();
}

// The three ways of opening the menu that the parameterised test tries.
enum class Opening { RightClick, MenuKey, ShiftF10 };

class ListMenuOpening : public ListMenuTest, public ::testing::WithParamInterface<Opening> {};

TEST_P(ListMenuOpening, OpensBesideTheList)
{
    open();
    addRow(QStringLiteral("10.0.0.5"));
    setCurrent(0);
    QTableView* view = window->terminalView();
    switch (GetParam()) {
    case Opening::RightClick: {
        // A mouse context event at the centre of row 0's column-1 cell, given both the viewport
        // position and the matching global one.
        const QPoint at = view->visualRect(list().index(0, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        break;
    }
    case Opening::MenuKey: QTest::keyClick(view, Qt::Key_Menu); break;
    case Opening::ShiftF10: QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier); break;
    }
    // QTRY_VERIFY keeps processing events until the menu shows or the wait times out.
    QTRY_VERIFY(menu()->menu()->isVisible());
    menu()->menu()->hide();
}

INSTANTIATE_TEST_SUITE_P(Ways, ListMenuOpening, ::testing::Values(Opening::RightClick, Opening::MenuKey, Opening::ShiftF10),
                         [](const auto& info) {
                             switch (info.param) {
                             case Opening::RightClick: return std::string("RightClick");
                             case Opening::MenuKey: return std::string("MenuKey");
                             case Opening::ShiftF10: return std::string("ShiftF10");
                             }
                             return std::string();
                         });

// Every entry that concerns a row, triggered with a terminal listed but no current row.
class ListMenuWithoutRow : public ListMenuTest, public ::testing::WithParamInterface<const char*> {};

// Answers for a file dialog and a query are queued first. Any entry that asked for one would
// consume it, which the checks below would catch.
TEST_P(ListMenuWithoutRow, DoesNothing)
{
    startWith(1);
    list().setTicked(0, true);
    // Row 0 stays ticked while the current index is cleared, so a ticked row alone does not count
    // as the menu's row.
    window->terminalView()->setCurrentIndex({});
    const QString file = dir.filePath(QStringLiteral("c.json"));
    writeBytes(file, R"({"companyName":"X"})");
    dialogs->openAnswers << QStringList{file};
    dialogs->queryAnswers << ScriptedDialogs::Answer{true, QStringLiteral("123")};
    trigger(QString::fromUtf8(GetParam()));
    ASSERT_TRUE(waitIdle());

    EXPECT_TRUE(logs[0].commands().isEmpty());
    EXPECT_TRUE(dialogs->queries.isEmpty());
    EXPECT_EQ(dialogs->openAnswers.size(), 1);  // no file asked for
    EXPECT_TRUE(dialogs->errors.isEmpty());
    EXPECT_TRUE(openedUrls.isEmpty());
    EXPECT_FALSE(form()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Entries, ListMenuWithoutRow,
                         ::testing::Values("Запросить конфиг.", "Загрузить конфиг.", "Запросить CallBacks",
                                           "Отправить команду реле", "Отправить код в RS232", "Отправить код в Wiegand",
                                           "Отправить текст", "Открыть WEB интерфейс"),
                         [](const auto& info) { return "Entry" + std::to_string(info.index); });

// While a run is going, the commands that talk to terminals wait; the others do not.
TEST_F(ListMenuTest, TerminalCommandsWaitWhileARunIsGoing)
{
    // The 700 ms delay on terminal 0 keeps the information run triggered by InfoClick going while
    // the menu is inspected.
    startWith(2);
    SimFaults slow;
    slow.delayMs = 700;
    sim(0).setFaults(slow);
    list().setTicked(0, true);
    window->InfoClick();
    ASSERT_TRUE(window->isRunning());
    setCurrent(1);
    menu()->menu()->popup(QPoint(10, 10));
    QStringList enabled;
    for (QAction* a : menu()->menu()->actions())
        if (a->isVisible() && a->isEnabled())
            enabled << a->text();
    menu()->menu()->hide();
    // During the run only the web page and the log export, which send nothing to terminals, stay
    // enabled.
    EXPECT_EQ(enabled, (QStringList{kWeb, kSaveLog}));

    // Even when reached another way, nothing starts beside the run.
    for (QAction* a : menu()->menu()->actions())
        a->setEnabled(true);
    // The entries are force-enabled and triggered anyway. Neither may send to terminal 1 or open
    // the dialog, and row 0 still gets its "Обновлено " state once the run ends.
    trigger(kRelay);
    trigger(kReadConfig);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(logs[1].commands().isEmpty());
    EXPECT_FALSE(form()->isVisible());
    EXPECT_TRUE(state(0).startsWith(QStringLiteral("Обновлено "))) << state(0).toStdString();
}

// ---------------------------------------------------------------------------------------
// Configuration: read, save, load.

TEST_F(ListMenuTest, ConfigReadSavedAndLoadedReachesEveryTickedTerminal)
{
    startWith(3);
    // Terminal 0 is given its own stranger text, company name and score before the read.
    configure(sim(0), [](TAnsw_DeviceConfig& c) {
        c.SetDisplayModStrangerContent(QStringLiteral("Гость"));
        c.SetCompanyName(QStringLiteral("Склад №1"));
        c.SetIdentifyScores(91);
    });
    setCurrent(0);
    trigger(kReadConfig);
    ASSERT_TRUE(waitIdle());
    QTRY_VERIFY(form()->isVisible());
    EXPECT_TRUE(form()->isModal());

    // The dialog shows the terminal's own text; the record in hand names strangers anew.
    const QString shown = form()->text();
    // The dialog shows the configuration as indented JSON that starts with two spaces and a brace.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("  {\n    \""))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\"displayModStrangerContent\":\"Гость\""))) << shown.toStdString();
    // The client's record keeps "Неизвестный" for strangers even though the terminal sent "Гость",
    // while the company name is taken as sent.
    EXPECT_EQ(window->client().Config().DisplayModStrangerContent(), QStringLiteral("Неизвестный"));
    EXPECT_EQ(window->client().Config().CompanyName(), QStringLiteral("Склад №1"));

    const QString file = dir.filePath(QStringLiteral("terminal.cfg"));
    dialogs->saveAnswers << file;
    QTest::mouseClick(form()->save, Qt::LeftButton);
    EXPECT_FALSE(form()->isVisible());
    const QByteArray bytes = readAll(file);
    // The saved file has no UTF-8 byte-order mark and ends with "  }\r\n". Every "\n" is preceded
    // by "\r", so the two counts are equal.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("  }\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), bytes.count("\n"));
    QString expected = shown;
    expected.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    // Decoded in the workstation code page, the file is the shown text with CRLF line ends plus
    // one final CRLF. The shown text itself parses to the terminal's configuration.
    EXPECT_EQ(QString(QStringDecoder(QStringConverter::System)(bytes)), expected + QStringLiteral("\r\n"));
    EXPECT_EQ(Json::parse(shown.toStdString()), configOf(sim(0)));

    // Loaded onto the ticked terminals from a record that knows nothing of the first.
    window->client().Config() = TAnsw_DeviceConfig();
    list().setTicked(1, true);
    list().setTicked(2, true);
    dialogs->openAnswers << QStringList{file};
    trigger(kLoadConfig);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(dialogs->errors.isEmpty()) << dialogs->errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(configOf(sim(1)), configOf(sim(0)));
    EXPECT_EQ(configOf(sim(2)), configOf(sim(0)));
    // Row 0 is not ticked, so its only setConfig is the one from configure() above.
    EXPECT_EQ(logs[0].count(QStringLiteral("/setConfig")), 1);  // only the change above
    EXPECT_TRUE(state(1).startsWith(QStringLiteral("Изм. конф. "))) << state(1).toStdString();
}

TEST_F(ListMenuTest, ConfigDialogIsReusedAndShowsOnlyTheLastRead)
{
    startWith(2);
    configure(sim(1), [](TAnsw_DeviceConfig& c) { c.SetCompanyName(QStringLiteral("Второй")); });
    setCurrent(0);
    trigger(kReadConfig);
    ASSERT_TRUE(waitIdle());
    QTRY_VERIFY(form()->isVisible());
    // The dialog is closed and read again for the second terminal. Exactly one "companyName" in
    // its text shows the content is replaced, not appended.
    form()->reject();
    setCurrent(1);
    trigger(kReadConfig);
    ASSERT_TRUE(waitIdle());
    QTRY_VERIFY(form()->isVisible());
    EXPECT_EQ(form()->text().count(QStringLiteral("\"companyName\"")), 1);
    EXPECT_TRUE(form()->text().contains(QStringLiteral("Второй")));
    form()->reject();
}

// A named way to turn the test's JSON text into file bytes.
struct Encoding {
    const char* name;
    std::function<QByteArray(const QString&)> encode;
};

class ConfigFileEncoding : public ListMenuTest, public ::testing::WithParamInterface<Encoding> {};

// A file with some members changes only those; the rest is the record in hand.
TEST_P(ConfigFileEncoding, PartialFileChangesOnlyItsMembers)
{
    startWith(1);
    list().setTicked(0, true);
    setCurrent(0);
    TAnsw_DeviceConfig start;
    start.SetApplicationName(QStringLiteral("Было"));
    window->client().Config() = start;
    const QString file = dir.filePath(QStringLiteral("part.json"));
    // The key "IDENTIFYSCORES" is written in capitals, and "unknown" is not a member of the
    // record. The expected result takes the first into identifyScores and drops the second.
    writeBytes(file, GetParam().encode(QStringLiteral(R"({ "companyName" : "Склад №2", "IDENTIFYSCORES": 77, "unknown": 1 })")));
    dialogs->openAnswers << QStringList{file};
    trigger(kLoadConfig);
    ASSERT_TRUE(waitIdle());

    // Expected is the record in hand with only the two members from the file changed. Its
    // application name, set above, must reach the terminal unchanged, and the client's own record
    // must match too.
    TAnsw_DeviceConfig expected = start;
    expected.SetCompanyName(QStringLiteral("Склад №2"));
    expected.SetIdentifyScores(77);
    EXPECT_EQ(configOf(sim(0)), Json::parse(expected.AsJson().toStdString()));
    EXPECT_EQ(window->client().Config().AsJson(), expected.AsJson());
}

// The same text as UTF-8 with a mark, UTF-16 LE and BE with marks, and the workstation code page
// without a mark.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileEncoding,
    ::testing::Values(
        Encoding{"Utf8WithMark", [](const QString& t) { return QByteArray(QByteArrayLiteral("\xEF\xBB\xBF") + t.toUtf8()); }},
        Encoding{"Utf16LeWithMark",
                 [](const QString& t) { return QByteArray(QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)(t)); }},
        Encoding{"Utf16BeWithMark",
                 [](const QString& t) { return QByteArray(QStringEncoder(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom)(t)); }},
        Encoding{"WorkstationCodePage", [](const QString& t) { return QByteArray(QStringEncoder(QStringConverter::System)(t)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that is not JSON at all still sends the record in hand unchanged and logs nothing. By
// contrast, JSON that is not an object, tested below, sends nothing and logs a line.
TEST_F(ListMenuTest, FileThatIsNotJsonSendsTheRecordUnchanged)
{
    startWith(1);
    list().setTicked(0, true);
    setCurrent(0);
    window->client().Config().SetCompanyName(QStringLiteral("В руках"));
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    writeBytes(file, "companyName = Другое\r\n");
    dialogs->openAnswers << QStringList{file};
    trigger(kLoadConfig);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(configOf(sim(0))["companyName"], "В руках");
    EXPECT_TRUE(logLines().isEmpty());
}

// One unusable configuration file: its bytes, or none for a missing file, and a fragment the log
// line must contain.
struct BadFile {
    const char* name;
    std::optional<QByteArray> bytes;  // none: the file does not exist
    const char* reason;
};

class BadConfigFile : public ListMenuTest, public ::testing::WithParamInterface<BadFile> {};

// Nothing is sent and the record in hand stays as it was; one log line says which file and why.
TEST_P(BadConfigFile, LogsOneLineAndSendsNothing)
{
    startWith(1);
    list().setTicked(0, true);
    setCurrent(0);
    // The file name contains a space. The log line is expected to show the path with native
    // separators.
    const QString file = dir.filePath(QStringLiteral("bad config.json"));
    if (GetParam().bytes)
        writeBytes(file, *GetParam().bytes);
    const QString before = window->client().Config().AsJson();
    dialogs->openAnswers << QStringList{file};
    trigger(kLoadConfig);
    ASSERT_TRUE(waitIdle());

    EXPECT_TRUE(logs[0].commands().isEmpty());
    EXPECT_TRUE(dialogs->errors.isEmpty());
    EXPECT_EQ(window->client().Config().AsJson(), before);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].contains(QDir::toNativeSeparators(file))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(GetParam().reason))) << lines[0].toStdString();
}

// The cases cover a missing file, JSON that is not an object, and members of the wrong kind. The
// kinds are text or a fraction for an integer, an integer beyond 32 bits, and an object for text;
// each names the member in quotes.
INSTANTIATE_TEST_SUITE_P(
    Files, BadConfigFile,
    ::testing::Values(BadFile{"Missing", std::nullopt, "файл не прочитан"},
                      BadFile{"Array", QByteArray(R"([{"companyName":"X"}])"), "не объект JSON"},
                      BadFile{"BareNumber", QByteArray("5"), "не объект JSON"},
                      BadFile{"Null", QByteArray("null"), "не объект JSON"},
                      BadFile{"IntegerGivenText", QByteArray(R"({"companyName":"X","comModType":"abc"})"), "\"comModType\""},
                      BadFile{"IntegerGivenFraction", QByteArray(R"({"identifyScores":80.5})"), "\"identifyScores\""},
                      BadFile{"IntegerOutOfRange", QByteArray(R"({"identifyScores":3000000000})"), "\"identifyScores\""},
                      BadFile{"TextGivenObject", QByteArray(R"({"companyName":{"name":"X"}})"), "\"companyName\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Failed reads.

TEST_F(ListMenuTest, FailedConfigReadOpensTheDialogEmptyAndFailedCallbacksReadOpensNone)
{
    // A callbacks read succeeds first, so the dialog has content. An empty dialog later can then
    // only come from it being emptied.
    startWith(1);
    setCurrent(0);
    // Something shown before, so that an empty dialog proves it was emptied.
    trigger(kCallbacks);
    ASSERT_TRUE(waitIdle());
    QTRY_VERIFY(form()->isVisible());
    EXPECT_TRUE(form()->text().contains(QStringLiteral("\"identifyCallBack\""))) << form()->text().toStdString();
    form()->reject();

    SimFaults refuse;
    refuse.status = 200;
    refuse.body = QStringLiteral(R"({"code":"LAN_EXP-3002","msg":"bad","result":1,"success":false})");
    sim(0).setFaults(refuse);
    // With every command refused, a failed callbacks read leaves the dialog closed.
    trigger(kCallbacks);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(form()->isVisible());

    // A failed configuration read still opens the dialog, empty. The record's stranger text stays
    // "Неизвестный", and the client's failure lines reach the log.
    trigger(kReadConfig);
    ASSERT_TRUE(waitIdle());
    QTRY_VERIFY(form()->isVisible());
    EXPECT_EQ(form()->text(), QString());
    EXPECT_EQ(window->client().Config().DisplayModStrangerContent(), QStringLiteral("Неизвестный"));
    EXPECT_FALSE(logLines().isEmpty());  // the client's failure lines
    form()->reject();
}

// ---------------------------------------------------------------------------------------
// Outputs: relay, codes and the hidden screen text.

struct Output {
    // One output entry. `answer` is the scripted reply to the code query, none queued meaning no
    // reply, and `fields` is what the terminal must receive, with empty meaning nothing at all.
    const char* name;
    QString caption;
    std::optional<ScriptedDialogs::Answer> answer;  // to "Введите код"
    QStringList fields;                             // what the terminal receives; empty: nothing
};

class OutputCommand : public ListMenuTest, public ::testing::WithParamInterface<Output> {};

TEST_P(OutputCommand, SendsWhatTheRowCalls)
{
    startWith(1);
    setCurrent(0);
    if (GetParam().answer)
        dialogs->queryAnswers << *GetParam().answer;
    trigger(GetParam().caption);
    ASSERT_TRUE(waitIdle());

    // Only the RS232 and Wiegand entries ask for a code. The recorded query is expected to be
    // exactly the string shown, with its last part empty.
    const bool asks = GetParam().caption == kRs232 || GetParam().caption == kWiegand;
    EXPECT_EQ(dialogs->queries, asks ? QStringList{QStringLiteral("Введите код|Код|")} : QStringList());
    const QList<QStringList> sentFields = sent(0, QStringLiteral("/device/openDoorControl"));
    if (GetParam().fields.isEmpty()) {
        EXPECT_TRUE(logs[0].commands().isEmpty());
    } else {
        EXPECT_EQ(sentFields, QList<QStringList>{GetParam().fields});
    }
    EXPECT_TRUE(logLines().isEmpty());
}

// Relay sends type 1 with empty content, RS232 sends type 2 with the code as typed, and Wiegand
// sends type 3 wrapped as "#26WG…#". An empty or cancelled code sends nothing. The hidden text
// entry sends type 4 with a fixed display message.
INSTANTIATE_TEST_SUITE_P(
    Entries, OutputCommand,
    ::testing::Values(
        Output{"Relay", kRelay, std::nullopt, {"type=1", "content="}},
        Output{"Rs232", kRs232, ScriptedDialogs::Answer{true, "A1 B2"}, {"type=2", "content=A1 B2"}},
        Output{"Rs232Empty", kRs232, ScriptedDialogs::Answer{true, ""}, {}},
        Output{"Rs232Cancelled", kRs232, ScriptedDialogs::Answer{false, "A1"}, {}},
        Output{"Wiegand", kWiegand, ScriptedDialogs::Answer{true, "26717"}, {"type=3", "content=#26WG26717#"}},
        Output{"WiegandEmpty", kWiegand, ScriptedDialogs::Answer{true, ""}, {}},
        Output{"WiegandCancelled", kWiegand, std::nullopt, {}},
        Output{"HiddenScreenText",
               kText,
               std::nullopt,
               {"type=4",
                R"(content={"displayModContent":"{\"ttsModContent\":\"\",\"displayModContent\":\"Hello from VL\"}"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Web interface.

struct WebCase {
    const char* name;
    QString address;
    QString url;
};

class WebInterface : public ListMenuTest, public ::testing::WithParamInterface<WebCase> {};

TEST_P(WebInterface, OpensTheTerminalsPage)
{
    open();
    // Two rows are listed and the second is current, so the URL must come from row 1. An address
    // without a port gets :8090.
    addRow(QStringLiteral("10.0.0.4"));
    addRow(GetParam().address);
    setCurrent(1);
    trigger(kWeb);
    EXPECT_EQ(openedUrls, QList<QUrl>{QUrl(GetParam().url)});
}

INSTANTIATE_TEST_SUITE_P(Addresses, WebInterface,
                         ::testing::Values(WebCase{"WithoutPort", "10.0.0.5", "http://10.0.0.5:8090"},
                                           WebCase{"WithPort", "10.0.0.5:8091", "http://10.0.0.5:8091"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// "Сохранить лог".

class SaveLogTest : public ListMenuTest {
protected:
    // Two rows whose name and info hold HTML specials, double quotes, a comma and a line break, to
    // exercise both exports' escaping.
    void listTwoTerminals()
    {
        open();
        TDriverInfo a;
        a.ip = QStringLiteral("10.0.0.7");
        a.contrname = QStringLiteral("<b>Вход & выход</b>");
        a.faceCount = QStringLiteral("12");
        list().PutTerminalRow(a);
        TDriverInfo b;
        b.ip = QStringLiteral("10.0.0.8");
        b.contrname = QStringLiteral("Точка \"А\", 1");
        b.info = QStringLiteral("строка 1\nстрока 2");
        list().PutTerminalRow(b);
    }
    // The folder in which the exports are expected to be written.
    QString program() const { return dir.filePath(QStringLiteral("program")); }
};

TEST_F(SaveLogTest, WritesAnEscapedHtmlTableAndItsCsvTwinOverOldFiles)
{
    listTwoTerminals();
    // An older Log.html must be overwritten.
    writeBytes(QDir(program()).filePath(QStringLiteral("Log.html")), "old");
    trigger(kSaveLog);

    const QString html = QString::fromUtf8(readAll(QDir(program()).filePath(QStringLiteral("Log.html"))));
    EXPECT_TRUE(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    // The header row has an empty first column followed by seven named columns.
    EXPECT_TRUE(html.contains(QStringLiteral("<tr><th></th><th>IP</th><th>Фото</th><th>Персон</th><th>Версия</th>"
                                             "<th>Серийный номер</th><th>Имя точки доступа</th><th>Состояние</th></tr>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<tr><td></td><td>10.0.0.7</td><td>12</td><td></td><td></td><td></td>"
                                             "<td>&lt;b&gt;Вход &amp; выход&lt;/b&gt;</td><td></td></tr>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Точка &quot;А&quot;, 1</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    // There are three table rows in all: the header and the two terminals.
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 3);

    const QByteArray csv = readAll(QDir(program()).filePath(QStringLiteral("Log.csv")));
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    // The CSV starts with a UTF-8 mark and ends each row with CRLF. Fields with a comma, quote or
    // line break are quoted with inner quotes doubled, and "<b>" stays unescaped.
    EXPECT_EQ(QString::fromUtf8(csv.mid(3)),
              QStringLiteral(",IP,Фото,Персон,Версия,Серийный номер,Имя точки доступа,Состояние\r\n"
                             ",10.0.0.7,12,,,,<b>Вход & выход</b>,\r\n"
                             ",10.0.0.8,,,,,\"Точка \"\"А\"\", 1\",\"строка 1\nстрока 2\"\r\n"));
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(dialogs->errors.isEmpty());
    EXPECT_TRUE(dialogs->confirms.isEmpty());
}

TEST_F(SaveLogTest, UnwritableProgramFolderSendsBothFilesToTheSettingsFolder)
{
    listTwoTerminals();
    // A folder without write permission; where permissions do not stop this user (root), a
    // plain file where the folder should be.
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                         | QFile::ReadOther | QFile::ExeOther);
    // The folder is made read-only for everyone. The guard gives the owner write access back at
    // scope exit, so the temporary folder can be removed afterwards.
    const auto restore = qScopeGuard([this] {
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // If writing still works, as for root, the folder is replaced by a plain file so that writing
    // into it must fail.
    QFile probe(QDir(program()).filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(program()).removeRecursively());
        writeBytes(program(), "not a folder");
    }
    trigger(kSaveLog);

    // Both files land in the settings folder instead. One log line names that folder and
    // "Log.html, Log.csv", and no error dialog appears.
    const QString settings = window->settingsFolder();
    EXPECT_TRUE(readAll(QDir(settings).filePath(QStringLiteral("Log.html"))).contains("&lt;b&gt;Вход &amp; выход"));
    EXPECT_TRUE(readAll(QDir(settings).filePath(QStringLiteral("Log.csv"))).startsWith("\xEF\xBB\xBF,IP,"));
    EXPECT_FALSE(QFile::exists(QDir(program()).filePath(QStringLiteral("Log.html"))));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].contains(QDir::toNativeSeparators(settings))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Log.html, Log.csv"))) << lines[0].toStdString();
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// ---------------------------------------------------------------------------------------
// The exports on their own.

struct CsvCell {
    // A cell's text and the field it must become in the CSV.
    const char* name;
    QString text;
    QString field;
};

class CsvQuoting : public ::testing::TestWithParam<CsvCell> {};

TEST_P(CsvQuoting, FollowsRfc4180)
{
    // A one-row table with a header of a and b. mid(3) drops the UTF-8 mark before comparing.
    const TTextTable table{{QStringLiteral("a"), QStringLiteral("b")}, {{GetParam().text, QStringLiteral("z")}}};
    EXPECT_EQ(QString::fromUtf8(csvBytes(table).mid(3)), QStringLiteral("a,b\r\n") + GetParam().field + QStringLiteral(",z\r\n"));
}

// Only a comma, double quote, LF or CR triggers quoting; a semicolon is left bare.
INSTANTIATE_TEST_SUITE_P(Cells, CsvQuoting,
                         ::testing::Values(CsvCell{"Plain", "Вход 1", "Вход 1"}, CsvCell{"Empty", "", ""},
                                           CsvCell{"Comma", "a,b", "\"a,b\""}, CsvCell{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           CsvCell{"LineFeed", "a\nb", "\"a\nb\""}, CsvCell{"CarriageReturn", "a\rb", "\"a\rb\""},
                                           CsvCell{"Semicolon", "a;b", "a;b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableExport, AFileThatCannotBeWrittenIsReportedAndTheOldOneKept)
{
    QTemporaryDir dir;
    const TTextTable table{{QStringLiteral("h")}, {{QStringLiteral("v")}}};
    QString error;
    // The parent folder does not exist, so the export fails and the error names the path.
    EXPECT_FALSE(exportHtml(dir.filePath(QStringLiteral("missing/Log.html")), table, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/Log.html"))) << error.toStdString();

    // A folder in the file's place: the write fails and the folder's content survives.
    const QString blocked = dir.filePath(QStringLiteral("Log.csv"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/keep")));
    error.clear();
    // The export must fail without touching the folder's content or leaving any file, hidden ones
    // included, in the test folder.
    EXPECT_FALSE(exportCsv(blocked, table, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(blocked + QStringLiteral("/keep")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());  // no temporary file left
}

// ---------------------------------------------------------------------------------------
// The configuration dialog on its own.

class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialog is built on the scripted dialogs and shown, so isVisible checks after saving
        // are meaningful.
        form = std::make_unique<TForm2>(dialogs);
        form->show();
    }
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm2> form;
};

TEST_F(ConfigDialogTest, FixedLayoutWithOnlyACloseBox)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Конфигурация"));
    // The dialog has a fixed size of 642x455, with minimum equal to maximum. The text fills a
    // 642x416 area at the top, and the button lies in the strip below it, in the right half.
    EXPECT_EQ(form->size(), QSize(642, 455));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, 0, 642, 416));
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // "Сохранить" at the bottom right, below the text.
    const QRect button = form->save->geometry();
    EXPECT_EQ(form->save->text(), QStringLiteral("Сохранить"));
    EXPECT_GE(button.top(), 416);
    EXPECT_LE(button.bottom(), 455);
    EXPECT_GT(button.left(), 642 / 2);
}

TEST_F(ConfigDialogTest, SavesTheEditedLinesWithCrLfInTheWorkstationCodePage)
{
    // The text already has CRLF line ends. Ctrl+End, Return and "edit 1" add one line at the end.
    form->setText(QStringLiteral("  {\r\n    \"a\":\"Гость\"\r\n  }\r\n"));
    QTest::keyClick(form->Memo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClicks(form->Memo1, QStringLiteral("edit 1"));
    const QString file = dir.filePath(QStringLiteral("c.txt"));
    // The older file is longer than the new content, so an exact byte match proves the file was
    // truncated.
    writeBytes(file, "older and longer content");
    dialogs.saveAnswers << file;
    QTest::mouseClick(form->save, Qt::LeftButton);

    // A successful save closes the dialog as accepted. The file holds the edited lines with CRLF
    // ends in the workstation code page.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    const QByteArray expected = QStringEncoder(QStringConverter::System)(QStringLiteral("  {\r\n    \"a\":\"Гость\"\r\n  }\r\nedit 1\r\n"));
    EXPECT_EQ(readAll(file), expected);
}

TEST_F(ConfigDialogTest, StaysOpenWhenCancelledOrWhenTheFileCannotBeWritten)
{
    form->setText(QStringLiteral("x"));
    // With no save answer queued the save counts as cancelled: the dialog stays open and no error
    // is shown.
    QTest::mouseClick(form->save, Qt::LeftButton);  // no answer: cancelled
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.errors.isEmpty());

    // An unwritable path keeps the dialog open and gives exactly one error naming the file.
    dialogs.saveAnswers << dir.filePath(QStringLiteral("no/such/folder/c.txt"));
    QTest::mouseClick(form->save, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("c.txt")));
}

TEST_F(ConfigDialogTest, AnEmptyTextSavesAnEmptyFile)
{
    // Saving with no text still creates the file, empty.
    const QString file = dir.filePath(QStringLiteral("empty.txt"));
    dialogs.saveAnswers << file;
    QTest::mouseClick(form->save, Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(readAll(file), QByteArray());
}

}  // namespace
