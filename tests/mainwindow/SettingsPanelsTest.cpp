// The side bar's recognition and temperature groups and the measuring dialog, driven as a
// user drives them, judged by what each simulated terminal received.

#include "RecognitionPanel.h"
#include "SideBar.h"
#include "TempDialog.h"
#include "TemperaturePanel.h"
#include "VlFaceDriver.h"
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <nlohmann/json.hpp>

#include <array>
#include <functional>

namespace {

using Json = nlohmann::json;

// The exact and only text the error list must hold after Apply is clicked with no row ticked; the
// comparison is made against the whole list, so an extra box or changed wording fails.
const QString kNoTerminal = QStringLiteral("Не выбран ни один терминал");
// Path of the screen-saver command; ScreenSaverTest reads its "time" field from each terminal's
// log.
const QString kSaverPath = QStringLiteral("/device/screenSaverTime");
// Commands a recognition Apply sends to a terminal, in order, when no template fetch reaches it:
// the saver time, the record, the saver time again, then the hardware interface. Logs are compared
// to this list whole, so any added command, such as "/device/config", fails the check. The saver
// appearing twice is why ScreenSaverTest expects two values per terminal.
const QStringList kRecognitionChain{"/device/screenSaverTime", "/setConfig", "/device/screenSaverTime",
                                    "/device/setHardWareInterface"};

// nlohmann's parse throws on text that is not JSON, so a malformed answer fails the test through
// an exception rather than a value mismatch.
Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// `base` with the members of `changes` replaced.
Json patched(Json base, const Json& changes)
{
    // base arrives by value, so the caller's record is untouched; keys of changes overwrite or
    // add, and keys it lacks keep base's value. Example: base {a:1,b:2} with changes {b:3} gives
    // {a:1,b:3}.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

// Both defaults come from freshly built records turned into JSON values, so comparisons are by
// value, not by member order or spacing.
Json defaultConfig() { return parse(TAnsw_DeviceConfig().AsJson()); }
Json defaultTemperature() { return parse(TAnsw_TempConfig().AsJson()); }

// The value of the form field `name` among "name=value" lines.
QString field(const QStringList& fields, const QString& name)
{
    // The '=' must follow the name directly, so asking for "time" never matches a line
    // "timeout=…". The first match wins. mid skips the name and the '=': "time=255" with name
    // "time" gives mid(5), "255".
    for (const QString& f : fields)
        if (f.startsWith(name + QLatin1Char('=')))
            return f.mid(name.size() + 1);
    // An absent field yields a default-constructed QString.
    return QString();
}

QStringList fieldsOfAll(const CommandLog& log, const QString& path, const QString& name)
{
    QStringList values;
    // A command to path that lacks the field still adds an entry, so the list length equals the
    // number of such commands, in logged order.
    for (const auto& [p, fields] : log.commands())
        if (p == path)
            values << field(fields, name);
    return values;
}

// Each test starts simulated terminals, opens the main window, ticks rows and clicks as a user
// would, then reads each terminal's command log or stored state.
class SettingsPanelsTest : public WindowFixture {
protected:
    void TearDown() override
    {
        // Tests that never open the window skip this. Otherwise any run still going is allowed to
        // finish before the window is destroyed; waitIdle's result is not checked here.
        if (window) {
            waitIdle();
            window.reset();
        }
    }

    bool startTerminals(int count)
    {
        // A null farm means the terminals could not start; every caller wraps this in ASSERT_TRUE.
        farm = startTerminalsOn8090(count);
        return farm != nullptr;
    }
    // No bounds check: the farm must be started and i below its terminal count.
    TerminalSim& sim(int i) { return *farm->terminals()[size_t(i)]; }
    // Logs start here, after whatever the test prepared on the terminals directly.
    void listTerminals()
    {
        // Log i attaches to terminal i before the row is added, so row r stands for terminal r.
        // logs has three slots, which caps a test at three terminals.
        for (size_t i = 0; i < farm->terminals().size(); ++i) {
            logs[i].attach(*farm->terminals()[i]);
            addRow(farm->terminals()[i]->address());
        }
    }
    void openAll()
    {
        // open() comes from the fixture base. Every group is then expanded so the panels' buttons
        // get laid out.
        open();
        for (TCollapsibleGroup* g : window->sideBar()->groups())
            g->setOpen(true);
        // Clicks land only on buttons the side bar has laid out.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            // qWaitFor polls until all three buttons have a height or the wait times out; an
            // ASSERT failing inside a helper returns only from openAll, though the test is still
            // marked failed.
            return recognition().apply->height() > 0 && temperature().apply->height() > 0 && temperature().extended->height() > 0;
        }));
    }
    TRecognitionPanel& recognition() const { return *window->recognitionPanel(); }
    TTemperaturePanel& temperature() const { return *window->temperaturePanel(); }
    void tick(std::initializer_list<int> rows) const
    {
        // Unticking everything first makes rows the exact ticked set; an empty list leaves no row
        // ticked.
        window->UnselectAllClick();
        for (int r : rows)
            list().setTicked(r, true);
    }
    // A real mouse click at the button's centre, which is why the button must be visible and laid
    // out first.
    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    TForm4& openMeasuringDialog()
    {
        // The dialog is reached only through the panel's extended button; the panel then hands out
        // the form it holds, the same object on every opening (see
        // MeasuringDialogKeepsItsFields…).
        click(temperature().extended);
        TForm4* form = temperature().form4();
        EXPECT_NE(form, nullptr);
        EXPECT_TRUE(form && form->isVisible());
        return *form;
    }
    // The record the terminal's last "/setConfig" carried.
    Json sentConfig(int i) const
    {
        // Only the last "/setConfig" counts; with none logged the result is a null Json, which
        // equals no record object, which is why RecognitionFieldsTest asserts is_object first.
        const QStringList configs = fieldsOfAll(logs[size_t(i)], QStringLiteral("/setConfig"), QStringLiteral("config"));
        return configs.isEmpty() ? Json() : parse(configs.last());
    }
    // Reads what the simulated terminal stored, not the log, so this shows the net effect of every
    // command it received.
    Json temperatureOf(int i) { return parse(sim(i).stateJson())["temperature"]; }

    // One log per terminal index, sized for the largest farm any test starts.
    std::array<CommandLog, 3> logs;
    // Members are destroyed in reverse declaration order, so the farm goes before the logs it
    // writes to.
    std::unique_ptr<TerminalSimFarm> farm;  // after the logs: it stops calling them first
};

// ---------------------------------------------------------------------------------------
// Recognition group.

TEST_F(SettingsPanelsTest, RightAfterStartTheDefaultRecordGoesOutChangedByThePanel)
{
    // Two terminals, no Info click: the client has fetched nothing, so its own default record is
    // the template the panel patches.
    ASSERT_TRUE(startTerminals(2));
    openAll();
    listTerminals();
    window->SelectAllClick();
    // Volume and brightness travel outside the record; they are checked in the terminals'
    // "hardware" state below.
    recognition().volume->setValue(35);
    recognition().brightness->setValue(60);
    click(recognition().apply);
    ASSERT_TRUE(waitIdle());

    // Nothing addressed yet, so nothing is fetched: the client's own record is the template.
    const Json expected = patched(defaultConfig(), {{"recRank", 1},
                                                    {"displayModType", 2},
                                                    {"displayModContent", " "},
                                                    {"recSucDisplayText2Type", 100},
                                                    {"recSucDisplayText2Content", "{name}"},
                                                    {"showDeviceKey", 2},
                                                    {"showIp", 2},
                                                    {"showPeopleNum", 2},
                                                    {"showSettingMenu", 2},
                                                    {"regInterval", 2000},
                                                    {"repeatRegEnable", 1},
                                                    {"relaySwitch", 2},
                                                    {"recStrangerTimesThreshold", 1},
                                                    {"isOpenRelay", 2},
                                                    {"delayTimeForCloseDoor", 1000},
                                                    {"uniquenessRegImage", 2},
                                                    {"recStrangerType", 1},
                                                    {"recFailWiegandContent", "26717"},
                                                    {"identifyScores", 80},
                                                    {"identifyDistance", 0},
                                                    {"recSucWiegandType", 2},
                                                    {"recFailWiegandType", 2},
                                                    {"recNoPerWiegandType", 2}});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The whole command chain must match, so no "/device/config" fetch may precede the record.
        EXPECT_EQ(logs[size_t(i)].paths(), kRecognitionChain);
        EXPECT_EQ(sentConfig(i), expected);
        EXPECT_EQ(parse(sim(i).stateJson())["hardware"]["audioVolume"], 35);
        EXPECT_EQ(parse(sim(i).stateJson())["hardware"]["lightBrightness"], 60);
        // The row's state column starts with the recognition status text once the run is done.
        EXPECT_TRUE(state(i).startsWith(QStringLiteral("Установка пар. "))) << state(i).toStdString();
    }
    // No message box appeared during the run.
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// One row of RecognitionFieldsTest: a label, the control changes to make, and the record members
// to check.
struct RecognitionCase {
    const char* name;
    std::function<void(TRecognitionPanel&)> arrange;
    // Only these keys are compared; all other members of the sent record are ignored.
    Json expected;  // members of the sent record that must hold these values
};

// gtest prints a failing parameter by its name instead of its raw bytes.
void PrintTo(const RecognitionCase& c, std::ostream* os) { *os << c.name; }

class RecognitionFieldsTest : public SettingsPanelsTest, public ::testing::WithParamInterface<RecognitionCase> {};

// The client's record before "Задать": every field the panel governs holds a value no
// entry or box gives, so a field the panel leaves alone shows.
void holdForeignValues(TAnsw_DeviceConfig& c)
{
    // Each value is 7 or "held", which no control produces, so each member that still shows it was
    // left alone by the panel.
    c.SetDisplayModStrangerContent(QStringLiteral("held"));
    c.SetDisplayModType(7);
    c.SetDisplayModContent(QStringLiteral("held"));
    c.SetRecSucDisplayText2Type(7);
    c.SetRecSucDisplayText2Content(QStringLiteral("held"));
    c.SetIdentifyDistance(7);
    c.SetRecSucWiegandType(7);
}

TEST_P(RecognitionFieldsTest, ControlsSetTheirMembers)
{
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    // The held values go into the client's record after the rows are selected and before Apply, so
    // they sit in the template the panel patches.
    holdForeignValues(window->client().Config());
    // Each case changes only its own controls; all others keep the state openAll left them in.
    GetParam().arrange(recognition());
    click(recognition().apply);
    ASSERT_TRUE(waitIdle());
    const Json sent = sentConfig(0);
    ASSERT_TRUE(sent.is_object());
    // Each expected key is checked separately, and the key is printed on a mismatch.
    for (auto it = GetParam().expected.begin(); it != GetParam().expected.end(); ++it)
        EXPECT_EQ(sent[it.key()], it.value()) << it.key();
}

// In these cases displayFormat 0 gives type 100 with text "Успешно", 1 gives type 2 with "{name}"
// as second text, and 2 gives type 1. The three Wiegand types are the index plus one (−1→0, 2→3,
// 4→5), while identifyDistance is the index itself (6→6, −1→−1).
INSTANTIATE_TEST_SUITE_P(
    Rows, RecognitionFieldsTest,
    ::testing::Values(
        RecognitionCase{"NameNotShown", [](TRecognitionPanel& p) { p.displayFormat->setCurrentIndex(0); },
                        {{"displayModType", 100}, {"displayModContent", "Успешно"}, {"recSucDisplayText2Type", 100},
                         {"recSucDisplayText2Content", " "}}},
        RecognitionCase{"NameFormat1", [](TRecognitionPanel& p) { p.displayFormat->setCurrentIndex(1); },
                        {{"displayModType", 2}, {"displayModContent", " "}, {"recSucDisplayText2Type", 100},
                         {"recSucDisplayText2Content", "{name}"}}},
        RecognitionCase{"NameFormat2", [](TRecognitionPanel& p) { p.displayFormat->setCurrentIndex(2); },
                        {{"displayModType", 1}, {"displayModContent", " "}, {"recSucDisplayText2Type", 100},
                         {"recSucDisplayText2Content", " "}}},
        RecognitionCase{"NoEntriesChosen",
                        [](TRecognitionPanel& p) {
                            // Index −1 clears each combo box's selection. The display members then
                            // keep the held values, while distance and Wiegand types are still
                            // overwritten.
                            p.displayFormat->setCurrentIndex(-1);
                            p.identDist->setCurrentIndex(-1);
                            p.wiegandType->setCurrentIndex(-1);
                        },
                        {{"displayModType", 7}, {"displayModContent", "held"}, {"recSucDisplayText2Type", 7},
                         {"recSucDisplayText2Content", "held"}, {"identifyDistance", -1}, {"recSucWiegandType", 0},
                         {"recFailWiegandType", 0}, {"recNoPerWiegandType", 0}}},
        RecognitionCase{"W34AndFourMetres",
                        [](TRecognitionPanel& p) {
                            p.wiegandType->setCurrentIndex(2);
                            p.identDist->setCurrentIndex(6);
                        },
                        {{"recSucWiegandType", 3}, {"recFailWiegandType", 3}, {"recNoPerWiegandType", 3}, {"identifyDistance", 6}}},
        RecognitionCase{"W66", [](TRecognitionPanel& p) { p.wiegandType->setCurrentIndex(4); },
                        {{"recSucWiegandType", 5}, {"recFailWiegandType", 5}, {"recNoPerWiegandType", 5}}},
        RecognitionCase{"StrangerCodeClearedStillSendsTheCode",
                        [](TRecognitionPanel& p) {
                            // The code box is unticked, yet the typed code is sent and
                            // recStrangerType stays 1.
                            p.codeForUnknown->setChecked(false);
                            p.code->setText(QStringLiteral("4321"));
                        },
                        {{"recStrangerType", 1}, {"recFailWiegandContent", "4321"}}},
        RecognitionCase{"EveryBoxTicked",
                        [](TRecognitionPanel& p) {
                            // With every box ticked most members become 1, while reIdent gives
                            // repeatRegEnable 2, codeForUnknown gives recStrangerType 2, and
                            // recRank becomes 3.
                            for (QCheckBox* b : {p.reIdent, p.relayOnSuccess, p.relayOnFailure, p.photoProtection,
                                                 p.uniquePhoto, p.hideInfo, p.codeForUnknown})
                                b->setChecked(true);
                            // The three spin boxes map one to one: score 55, interval 3500, relay
                            // time 4500.
                            p.identScore->setValue(55);
                            p.reIdentInterval->setValue(3500);
                            p.relayTime->setValue(4500);
                        },
                        {{"recRank", 3}, {"showDeviceKey", 1}, {"showIp", 1}, {"showPeopleNum", 1}, {"showSettingMenu", 1},
                         {"repeatRegEnable", 2}, {"relaySwitch", 1}, {"recStrangerTimesThreshold", 1}, {"isOpenRelay", 1},
                         {"uniquenessRegImage", 1}, {"recStrangerType", 2}, {"identifyScores", 55}, {"regInterval", 3500},
                         {"delayTimeForCloseDoor", 4500}, {"displayModStrangerContent", "Неизвестный"}}}),
    [](const ::testing::TestParamInfo<RecognitionCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsPanelsTest, TheLastTickedRowOfTheLastRunIsTheTemplateForEveryTickedTerminal)
{
    // Three terminals; terminal 1 gets a distinct record written straight to it, before any log is
    // attached, so this setup is not in the logs.
    ASSERT_TRUE(startTerminals(3));
    {
        // The driver lives only inside this block and is gone before the window opens.
        TVlFaceDriver b(2000);
        b.SetDrviverIp(sim(1).hostPort());
        b.Config().SetCompanyName(QStringLiteral("Template B"));
        b.Config().SetIdentifyScores(99);
        ASSERT_TRUE(b.SetConfig());
    }
    openAll();
    listTerminals();
    // Info on rows 0 and 1: row 1, ticked last, becomes the template source.
    tick({0, 1});
    window->InfoClick();
    ASSERT_TRUE(waitIdle());
    // Apply on all three rows: each gets terminal 1's company name but the panel's score of 70 in
    // place of its 99.
    tick({0, 1, 2});
    recognition().identScore->setValue(70);
    click(recognition().apply);
    ASSERT_TRUE(waitIdle());

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sentConfig(i)["companyName"], "Template B");
        EXPECT_EQ(sentConfig(i)["identifyScores"], 70);
        // Across both runs "/device/config" reaches only terminal 1, exactly once.
        EXPECT_EQ(logs[size_t(i)].count(QStringLiteral("/device/config")), i == 1 ? 1 : 0);
    }
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// The terminal addressed last cannot give its record: the one in hand is sent, without a box.
class FailedTemplateTest : public SettingsPanelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedTemplateTest, TheRecordInHandGoesOutSilently)
{
    // Row 1 is made the template by an Info run, then broken in one of two ways before Apply on
    // row 0.
    ASSERT_TRUE(startTerminals(2));
    openAll();
    listTerminals();
    tick({1});
    window->InfoClick();
    ASSERT_TRUE(waitIdle());
    if (QByteArray(GetParam()) == "Unreachable") {
        // Unreachable case: terminal 1 stops answering altogether.
        sim(1).stop();
    } else {
        SimFaults notARecord;
        notARecord.status = 200;
        // Answered with status 200 and success true, but "data" is a string rather than an object.
        notARecord.body = QStringLiteral(R"({"code":"LAN_SUS-0","msg":"","result":1,"success":true,"data":"text"})");
        sim(1).setFaults(notARecord);
    }
    // The client's held record is marked so its use on terminal 0 is visible.
    window->client().Config().SetCompanyName(QStringLiteral("Held"));
    tick({0});
    click(recognition().apply);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(sentConfig(0)["companyName"], "Held");
    // Terminal 0 gets the plain chain: the failed fetch adds nothing to its log.
    EXPECT_EQ(logs[0].paths(), kRecognitionChain);
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// Each case is named after its parameter string.
INSTANTIATE_TEST_SUITE_P(Rows, FailedTemplateTest, ::testing::Values("Unreachable", "AnswerIsNotARecord"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The time travels in one byte: what does not fit is sent as the longest time, never wrapped,
// and the log pane says so once per command.
struct SaverCase {
    const char* name;
    int minutes;
    QString sent;
    // Counted over the whole pane, so with two terminals a value of 1 means one note per Apply
    // click, not one per terminal.
    int notes;
};

void PrintTo(const SaverCase& c, std::ostream* os) { *os << c.name; }

class ScreenSaverTest : public SettingsPanelsTest, public ::testing::WithParamInterface<SaverCase> {};

TEST_P(ScreenSaverTest, ReachesEachTerminalTwiceAsOneByte)
{
    ASSERT_TRUE(startTerminals(2));
    openAll();
    listTerminals();
    window->SelectAllClick();
    recognition().screenSaverMinutes->setValue(GetParam().minutes);
    click(recognition().apply);
    ASSERT_TRUE(waitIdle());
    for (int i = 0; i < 2; ++i) {
        // Two equal values per terminal because the chain sends the saver time twice.
        EXPECT_EQ(fieldsOfAll(logs[size_t(i)], kSaverPath, QStringLiteral("time")), (QStringList{GetParam().sent, GetParam().sent}))
            << i;
    }
    const QString pane = window->logPane()->toPlainText();
    // Example: 300 minutes is sent as "255" to both terminals and the pane names the field once.
    EXPECT_EQ(pane.count(QStringLiteral("Заставка через, м.")), GetParam().notes);
    if (GetParam().notes) {
        EXPECT_TRUE(pane.contains(QStringLiteral("терминалам отправлено 255")));
    }
}

// 255 is the largest byte and goes through unchanged; 256 and 300 are clamped to 255 instead of
// wrapping.
INSTANTIATE_TEST_SUITE_P(Rows, ScreenSaverTest,
                         ::testing::Values(SaverCase{"Default", 3, "3", 0}, SaverCase{"LongestByte", 255, "255", 0},
                                           SaverCase{"OneTooMany", 256, "255", 1}, SaverCase{"Largest", 300, "255", 1}),
                         [](const ::testing::TestParamInfo<SaverCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Both groups.

TEST_F(SettingsPanelsTest, NothingTickedShowsTheBoxOnceAndSendsNoSetting)
{
    // An Info run on row 0 first, so the client holds a template before the rows are cleared.
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    tick({0});
    window->InfoClick();
    ASSERT_TRUE(waitIdle());
    // Commands logged so far; only what follows is judged.
    const int before = int(logs[0].paths().size());
    tick({});
    // Both buttons are cast to a common type because an initializer list needs one element type.
    for (QAbstractButton* apply : {static_cast<QAbstractButton*>(recognition().apply), static_cast<QAbstractButton*>(temperature().apply)}) {
        // Cleared per button, so each check sees the box from that one click only.
        dialogs->errors.clear();
        click(apply);
        ASSERT_TRUE(waitIdle());
        // The button's accessible description labels a failure.
        EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal}) << apply->accessibleDescription().toStdString();
    }
    // The recognition group still reads the template before it finds no row to send it to.
    QStringList after = logs[0].paths().mid(before);
    // Every "/device/config" fetch is dropped before the check, so any other command sent by
    // either Apply fails it.
    after.removeAll(QStringLiteral("/device/config"));
    EXPECT_TRUE(after.isEmpty()) << after.join(QLatin1Char(' ')).toStdString();
    // No saver note either, since no saver time went out.
    EXPECT_FALSE(window->logPane()->toPlainText().contains(QStringLiteral("Заставка через")));
}

// Стоп ends a chain where it is: the runs after it never start.
class StopTest : public SettingsPanelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopTest, EndsTheChain)
{
    ASSERT_TRUE(startTerminals(2));
    openAll();
    listTerminals();
    // One terminal at a time, so a hung terminal holds the whole run.
    window->parallelField()->setValue(1);
    SimFaults hang;
    hang.hang = true;
    const bool duringFetch = QByteArray(GetParam()) == "DuringTheTemplateFetch";
    if (duringFetch) {
        tick({1});
        // Fetch case: terminal 1 becomes the template and hangs on the fetch; terminal 0 is the
        // one waiting for its record.
        window->InfoClick();  // terminal 1 is the template from now on
        ASSERT_TRUE(waitIdle());
        tick({0});
    } else {
        // Record case: terminal 0 hangs and terminal 1's log is watched.
        tick({1, 0});
    }
    sim(duringFetch ? 1 : 0).setFaults(hang);
    // Commands the terminal that does not hang had logged before Apply.
    const int before = int(logs[duringFetch ? 0 : 1].paths().size());
    click(recognition().apply);
    // The hang keeps the run going, so Stop lands mid-chain.
    ASSERT_TRUE(window->isRunning());
    window->StopClick();
    ASSERT_TRUE(waitIdle());
    // The hang is lifted before the final count.
    sim(duringFetch ? 1 : 0).setFaults({});
    EXPECT_EQ(logs[duringFetch ? 0 : 1].paths().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, StopTest, ::testing::Values("DuringTheTemplateFetch", "DuringTheRecord"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------
// Temperature group and the measuring dialog.

TEST_F(SettingsPanelsTest, TemperatureApplySendsMaskThenTheRecordWithTheReactions)
{
    // Temperature Apply on two terminals, first with the program's starting values, then with
    // every reaction ticked.
    ASSERT_TRUE(startTerminals(2));
    openAll();
    listTerminals();
    window->SelectAllClick();
    TTemperaturePanel& t = temperature();

    click(t.apply);  // everything as the program starts
    ASSERT_TRUE(waitIdle());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Mask command first, then the record; nothing else.
        EXPECT_EQ(logs[size_t(i)].paths(), (QStringList{"/setMaskConfig", "/setTemperatureConfig"}));
        EXPECT_EQ(fieldsOfAll(logs[size_t(i)], QStringLiteral("/setMaskConfig"), QStringLiteral("isMaskOpen")), QStringList{"2"});
        // With nothing changed, the stored record equals a fresh default one.
        EXPECT_EQ(temperatureOf(i), defaultTemperature());
        EXPECT_TRUE(state(i).startsWith(QStringLiteral("Настр. темп. "))) << state(i).toStdString();
    }

    // Ticking maskDetection turns isMaskOpen from 2 into 1; each other box sets one member to 1,
    // as listed below.
    for (QCheckBox* b : {t.maskDetection, t.measureTemperature, t.wiegandOnFever, t.serialOnFever, t.relayOnFever,
                         t.soundOnFever, t.soundOnNormal})
        b->setChecked(true);
    t.threshold->setValue(38.0);
    click(t.apply);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fieldsOfAll(logs[0], QStringLiteral("/setMaskConfig"), QStringLiteral("isMaskOpen")).last(), QStringLiteral("1"));
    // The threshold travels as text without a trailing ".0": 38.0 becomes "38".
    EXPECT_EQ(fieldsOfAll(logs[0], QStringLiteral("/setTemperatureConfig"), QStringLiteral("errorTemperature")).last(),
              QStringLiteral("38"));
    // Terminal 0 is judged through its log, terminal 1 through its stored state.
    EXPECT_EQ(temperatureOf(1), patched(defaultTemperature(), {{"isTemperatureOpen", 1},
                                                               {"wgSwitchOnTempFail", 1},
                                                               {"serialSwitchOnTempFail", 1},
                                                               {"relaySwitchOnTempFail", 1},
                                                               {"isVoiceOpen", 1},
                                                               {"isSucVoiceOpen", 1},
                                                               {"errorTemperature", "38"}}));
}

TEST_F(SettingsPanelsTest, MeasuringDialogOpensOnItsFirstBlockWithItsDefaults)
{
    // No terminals are needed: only the dialog's widgets are inspected.
    openAll();
    TForm4& form = openMeasuringDialog();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Расширенные настройки измерения температуры"));
    EXPECT_TRUE(form.isModal());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    // Opens at 557 by 109, tall enough for the first block only.
    EXPECT_EQ(form.size(), QSize(557, 109));
    // Unequal minimum and maximum sizes leave the dialog resizable.
    EXPECT_NE(form.minimumSize(), form.maximumSize());  // resizable

    // One spin box with its default value and whether it belongs to the first block, visible at
    // the opening size.
    struct Field {
        const char* name;
        QDoubleSpinBox* box;
        double value;
        bool firstBlock;
    };
    const Field fields[] = {{"measureMin", form.measureMin, 25.0, true},     {"measureMax", form.measureMax, 60.0, true},
                            {"lowSourceMin", form.lowSourceMin, 25.0, false}, {"lowSourceMax", form.lowSourceMax, 34.0, false},
                            {"lowTargetMin", form.lowTargetMin, 35.5, false}, {"lowTargetMax", form.lowTargetMax, 36.9, false},
                            {"highSourceMin", form.highSourceMin, 39.0, false}, {"highSourceMax", form.highSourceMax, 60.0, false},
                            {"highTargetMin", form.highTargetMin, 36.8, false}, {"highTargetMax", form.highTargetMax, 37.3, false}};
    // QRect::contains(QRect) is true only if the widget's whole rectangle, mapped into form
    // coordinates, lies inside the form.
    const auto inView = [&](const QWidget* w) { return form.rect().contains(QRect(w->mapTo(&form, QPoint(0, 0)), w->size())); };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_DOUBLE_EQ(f.box->value(), f.value);
        EXPECT_EQ(f.box->decimals(), 1);
        EXPECT_DOUBLE_EQ(f.box->singleStep(), 0.1);
        EXPECT_DOUBLE_EQ(f.box->minimum(), 0.0);
        EXPECT_DOUBLE_EQ(f.box->maximum(), 100.0);
        // Range fields show at once; the eight map fields stay out of view.
        EXPECT_EQ(inView(f.box), f.firstBlock);
    }
    EXPECT_TRUE(form.lowCompensation->isChecked());
    EXPECT_TRUE(form.highCompensation->isChecked());
    for (const QWidget* w : {static_cast<QWidget*>(form.lowCompensation), static_cast<QWidget*>(form.highCompensation),
                             static_cast<QWidget*>(form.save)})
        EXPECT_TRUE(inView(w)) << w->metaObject()->className();
    // The maps sit below, low on the left, and come into view as the dialog grows.
    EXPECT_LT(form.lowSourceMin->mapTo(&form, QPoint(0, 0)).x(), form.highSourceMin->mapTo(&form, QPoint(0, 0)).x());
    // Grown to 400 high, both maps come into view; qWaitFor gives the layout time to settle.
    form.resize(557, 400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView(form.lowTargetMax) && inView(form.highTargetMax); }));
    // Shrunk as far as it goes, the first block still shows whole.
    form.resize(100, 50);
    // The form refuses a height below 109, so the first block stays whole.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.height() == 109; }));
    EXPECT_TRUE(inView(form.save) && inView(form.measureMax) && inView(form.highCompensation));
}

// Saving twice with the defaults, or with a map switched off: what reaches the terminal.
struct SaveCase {
    const char* name;
    bool low;
    bool high;
    // Values go out as text with no trailing zero: 25.0 as "25", 35.5 as "35.5". LowMapOff shows
    // lowCompensation drives temperatureCompensation and the low map fields, highCompensation
    // drives tempMapSwitch and the high ones.
    Json expected;  // over the default record
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class MeasuringSaveTest : public SettingsPanelsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(MeasuringSaveTest, TheNextApplySendsRangeAndMaps)
{
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    TForm4& form = openMeasuringDialog();
    form.lowCompensation->setChecked(GetParam().low);
    form.highCompensation->setChecked(GetParam().high);
    // Save hides the dialog and only updates the client's record.
    click(form.save);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(logs[0].paths().isEmpty());  // the dialog itself sends nothing
    // The next temperature Apply carries the saved range and maps.
    click(temperature().apply);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(temperatureOf(0), patched(defaultTemperature(), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeasuringSaveTest,
    ::testing::Values(
        SaveCase{"BothMaps", true, true,
                 {{"temperatureMeasureMin", "25"}, {"temperatureMeasureMax", "60"}, {"temperatureCompensation", 1},
                  {"tempMapSwitch", 1}, {"lowTempMapSourceMin", "25"}, {"lowTempMapSourceMax", "34"},
                  {"lowTempMapTargetMin", "35.5"}, {"lowTempMapTargetMax", "36.9"}, {"highTempMapSourceMin", "39"},
                  {"highTempMapSourceMax", "60"}, {"highTempMapTargetMin", "36.8"}, {"highTempMapTargetMax", "37.3"}}},
        SaveCase{"LowMapOff", false, true,
                 {{"temperatureMeasureMin", "25"}, {"temperatureMeasureMax", "60"}, {"temperatureCompensation", 2},
                  {"tempMapSwitch", 1}, {"highTempMapSourceMin", "39"}, {"highTempMapSourceMax", "60"},
                  {"highTempMapTargetMin", "36.8"}, {"highTempMapTargetMax", "37.3"}}},
        SaveCase{"HighMapOff", true, false,
                 {{"temperatureMeasureMin", "25"}, {"temperatureMeasureMax", "60"}, {"temperatureCompensation", 1},
                  {"tempMapSwitch", 2}, {"lowTempMapSourceMin", "25"}, {"lowTempMapSourceMax", "34"},
                  {"lowTempMapTargetMin", "35.5"}, {"lowTempMapTargetMax", "36.9"}}}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsPanelsTest, SavingResetsTheReactionsUntilTheNextApply)
{
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    TTemperaturePanel& t = temperature();
    // Reactions and a threshold of 39 are applied first, so Save's effect on them shows.
    t.measureTemperature->setChecked(true);
    t.relayOnFever->setChecked(true);
    t.threshold->setValue(39.0);
    click(t.apply);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(temperatureOf(0)["errorTemperature"], "39");

    TForm4& form = openMeasuringDialog();
    form.measureMin->setValue(31.0);
    // Save puts the reactions in the held record back to their defaults: 2, 2 and "37.5".
    click(form.save);
    const TAnsw_TempConfig& held = window->client().TempConfig();
    EXPECT_EQ(held.IsTemperatureOpen(), 2);
    EXPECT_EQ(held.RelaySwitchOnTempFail(), 2);
    EXPECT_EQ(held.ErrorTemperature(), QStringLiteral("37.5"));

    // Apply reads the panel again, so the sent record has the panel's reactions and threshold plus
    // the dialog's minimum of 31.
    click(t.apply);
    ASSERT_TRUE(waitIdle());
    const Json sent = temperatureOf(0);
    EXPECT_EQ(sent["isTemperatureOpen"], 1);
    EXPECT_EQ(sent["relaySwitchOnTempFail"], 1);
    EXPECT_EQ(sent["errorTemperature"], "39");
    EXPECT_EQ(sent["temperatureMeasureMin"], "31");
}

TEST_F(SettingsPanelsTest, MeasuringDialogKeepsItsFieldsAndItsCloseBoxChangesNothing)
{
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    TForm4& form = openMeasuringDialog();
    // A saved edit; its record is kept for comparison.
    form.lowSourceMax->setValue(33.0);
    click(form.save);
    const QString saved = window->client().TempConfig().AsJson();

    // Edited, then closed by the close box: the record stays as saved; the field keeps the edit.
    TForm4& again = openMeasuringDialog();
    // The panel reopens the very same form object.
    EXPECT_EQ(&again, &form);
    EXPECT_DOUBLE_EQ(form.lowSourceMax->value(), 33.0);
    form.measureMax->setValue(45.0);
    // Closing by the close box leaves the record as saved while the field keeps 45.
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(window->client().TempConfig().AsJson(), saved);
    openMeasuringDialog();
    EXPECT_DOUBLE_EQ(form.measureMax->value(), 45.0);
    form.close();

    // "Сбросить конф." drops the dialog's values from the record; saving again brings them back.
    window->ResetConfigClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(window->client().TempConfig().AsJson(), TAnsw_TempConfig().AsJson());
    EXPECT_DOUBLE_EQ(form.lowSourceMax->value(), 33.0);
    openMeasuringDialog();
    // Saving again pushes the kept field values back into the record, and Apply sends them.
    click(form.save);
    click(temperature().apply);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(temperatureOf(0)["lowTempMapSourceMax"], "33");
    EXPECT_EQ(temperatureOf(0)["temperatureMeasureMax"], "45");
}

// Arrow steps add binary fractions: after 36 of them 25.0 is 28.6000000000001 inside the
// field, which shows 28.6; the terminal gets what the field shows.
TEST_F(SettingsPanelsTest, SteppedValuesAreSentAsShown)
{
    openAll();
    TForm4& form = openMeasuringDialog();
    // Keyboard focus is on the field, so each Up arrow steps by 0.1.
    form.measureMin->setFocus();
    for (int i = 0; i < 36; ++i)
        QTest::keyClick(form.measureMin, Qt::Key_Up);
    // The expected text comes from the current default locale with one decimal, so the check holds
    // on any locale.
    ASSERT_EQ(form.measureMin->text(), QLocale().toString(28.6, 'f', 1));
    click(form.save);
    // The saved text is the field's shown value, not the raw double.
    EXPECT_EQ(window->client().TempConfig().TemperatureMeasureMin(), QStringLiteral("28.6"));
}

TEST_F(SettingsPanelsTest, MeasuringDialogWaitsWhileARunGoesOn)
{
    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    // Info is clicked without waiting, so the check below falls while the run is still going.
    window->InfoClick();
    EXPECT_FALSE(temperature().extended->isEnabled());
    ASSERT_TRUE(waitIdle());
    // Once idle, the extended button works again.
    EXPECT_TRUE(temperature().extended->isEnabled());
}

// A workstation whose numbers use a decimal comma: the fields take "25,5" as typed, and the
// terminals still get "37.5" and "25.5". QLocale::setDefault covers everything that asks the
// default locale (the fields among them); the system locale is read once per process, so the
// test runs itself again in a child process started with a German LC_ALL.
class DefaultLocale {
public:
    // m_previous is built before this body runs, so it captures the default locale in force before
    // the switch.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // Restores that default, so later tests see the locale they started with.
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

TEST_F(SettingsPanelsTest, DecimalCommaWorkstationStillSendsPoints)
{
    const char* childMark = "VLFACE_TEST_COMMA_CHILD";
    // In the child, the system locale must really use a comma, or the German LC_ALL had no effect.
    if (qEnvironmentVariableIsSet(childMark)) {
        ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
    } else {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL selects the German system locale; the marker tells the child it is the child.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        env.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Only this test runs in the child, which then takes the branch above.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SettingsPanelsTest.DecimalCommaWorkstationStillSendsPoints")});
        // Waits up to 120000 ms, two minutes; the child's merged output is printed if it fails.
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }
    // Both processes carry on: German becomes the default locale for every widget created after
    // this line, and the destructor restores the previous one.
    DefaultLocale german{QLocale(QLocale::German)};
    // Conversion to wire text stays point-based even under the German default.
    EXPECT_EQ(temperatureText(37.5), QStringLiteral("37.5"));

    ASSERT_TRUE(startTerminals(1));
    openAll();
    listTerminals();
    window->SelectAllClick();
    // The threshold field itself displays the comma.
    ASSERT_EQ(temperature().threshold->text(), QStringLiteral("37,5"));
    TForm4& form = openMeasuringDialog();
    // Typing replaces the selected text, so the field reads exactly "25,5".
    form.measureMin->selectAll();
    QTest::keyClicks(form.measureMin, QStringLiteral("25,5"));
    ASSERT_DOUBLE_EQ(form.measureMin->value(), 25.5);
    click(form.save);
    click(temperature().apply);
    ASSERT_TRUE(waitIdle());
    // The last logged command is the record that follows the mask command.
    const QStringList fields = logs[0].commands().last().second;
    EXPECT_EQ(field(fields, QStringLiteral("errorTemperature")), QStringLiteral("37.5"));
    EXPECT_EQ(field(fields, QStringLiteral("temperatureMeasureMin")), QStringLiteral("25.5"));
    // A default map value also goes out with a point.
    EXPECT_EQ(field(fields, QStringLiteral("lowTempMapTargetMin")), QStringLiteral("35.5"));
}

}  // namespace
