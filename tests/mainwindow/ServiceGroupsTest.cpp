// The side bar's lower groups (attendance, pictures, person keys, firmware, QR checking,
// analysis) driven as a user drives them: headless, against simulated terminals on loopback,
// with the dialogs answered by a script.

#include "Platform.h"
#include "RecognitionPanel.h"
#include "ServicePanels.h"
#include "SideBar.h"
#include "VlFaceDriver.h"
#include "AnalysisWindow.h"
#include "WindowTestSupport.h"
// The window keeps its server library private; the test reads which file it serves.
#include "VlFaceDriverHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QHash>
#include <QTcpServer>
#include <QTest>
#include <QTableView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

using Json = nlohmann::json;

// Error text the window reports when an action needs a ticked terminal and none is ticked; tests
// compare it directly against `dialogs->errors`, and with an "error: " prefix against the ordered
// events.
const QString kNoTerminal = QStringLiteral("Не выбран ни один терминал");
// Both firmware buttons open their file dialog with this title, so every firmware case expects the
// event "open: " followed by it.
const QString kFirmwareTitle = QStringLiteral("Выберите Файл прошивки");

// The configuration record a simulated terminal holds now.
TAnsw_DeviceConfig configOf(const TerminalSim& sim)
{
    // Builds the record from the simulator's state. The "config" member is dumped to JSON text and
    // loaded with `SetAsJson`, so the test reads the values exactly as the driver's own parser
    // would.
    TAnsw_DeviceConfig config;
    config.SetAsJson(QString::fromStdString(stateOf(sim)["config"].dump()));
    return config;
}

// The script also keeps the questions, file dialogs and error boxes in the order they came,
// with the file dialogs' titles.
class OrderedDialogs : public ScriptedDialogs {
public:
    // Records the message, then hands it to the base class, so `dialogs->errors` still fills for
    // the tests that check it.
    void ErrorMessage(const QString& text) override
    {
        events << QStringLiteral("error: ") + text;
        ScriptedDialogs::ErrorMessage(text);
    }
    // The base class's scripted answer is returned unchanged; recording the question never changes
    // what the window is told.
    bool ConfirmMessage(const QString& text) override
    {
        events << QStringLiteral("confirm: ") + text;
        return ScriptedDialogs::ConfirmMessage(text);
    }
    // Whether the window asked for one file or several is part of the recorded text. For example,
    // a single-file request titled T records "open: T".
    QStringList OpenFiles(const QString& title, bool multiple) override
    {
        events << QStringLiteral("open: ") + title + (multiple ? QStringLiteral(" (several)") : QString());
        return ScriptedDialogs::OpenFiles(title, multiple);
    }

    // One list holds all three kinds of event, so a test can assert their relative order, such as
    // the question coming before the file dialog, or an error coming instead of both.
    QStringList events;
};

class ServiceGroupsTest : public WindowFixture {
protected:
    // `dialogs` and `ordered` then point to one object. Answers scripted through `dialogs` and
    // events read through `ordered` therefore share state.
    ServiceGroupsTest() { dialogs = ordered; }

    void startTerminals(int count)
    {
        // `ASSERT_TRUE` in a void helper returns only from this helper, not from the calling test.
        farm = startTerminalsOn8090(count);
        ASSERT_TRUE(farm);
    }
    // The window with every simulated terminal listed and the first `ticked` of them ticked;
    // from here on each terminal logs what it accepts.
    void openWithRows(int ticked)
    {
        // Logs are sized and attached before `open()`. A terminal's log therefore also holds what
        // the window sends while opening and adding rows, which is why some tests take a `before`
        // count first.
        const int count = int(farm->terminals().size());
        logs = std::vector<CommandLog>(size_t(count));
        for (int i = 0; i < count; ++i)
            logs[size_t(i)].attach(sim(i));
        open();
        // Row i is ticked only when i < ticked. For example, count 3 with ticked 2 ticks rows 0
        // and 1 and leaves row 2 unticked.
        for (int i = 0; i < count; ++i) {
            addRow(sim(i).address());
            list().setTicked(i, i < ticked);
        }
    }
    void startWith(int count, int ticked)
    {
        startTerminals(count);
        openWithRows(ticked);
    }
    // Unchecked index into the farm; i must be below the number of started terminals.
    TerminalSim& sim(int i) const { return *farm->terminals()[size_t(i)]; }
    // Valid only after `openWithRows` has sized `logs`, or after a test fills `logs` itself.
    QStringList paths(int i) const { return logs[size_t(i)].paths(); }
    void click(QPushButton* button)
    {
        // `QAbstractButton::click` does nothing on a disabled button, so without this assertion a
        // disabled button would show up only as missing commands.
        ASSERT_TRUE(button->isEnabled());
        button->click();
        // The assertion fails if the window's queued work does not finish, which stops this helper
        // before the test checks any results.
        ASSERT_TRUE(waitIdle());
    }
    QString picture(const QString& name, QSize size)
    {
        // A solid-colour image of the given size, saved as JPEG. The picture tests check that the
        // terminal received this width and the file's exact byte count.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "JPG"));
        return path;
    }
    void openGroup(const QString& caption) const
    {
        // `ASSERT_NE` returns only from this helper, so a missing caption shows up as a failure
        // here rather than as a crash at the next line.
        TCollapsibleGroup* group = window->sideBar()->group(caption);
        ASSERT_NE(group, nullptr);
        // Closing first makes the following `setOpen(true)` a change even when the group is
        // already open. The address-list test relies on each call refilling the list.
        group->setOpen(false);
        group->setOpen(true);
    }
    // The workstation's adapters cannot be chosen by a test: after the group has listed
    // them, the list is replaced with known entries.
    static void listAddresses(QComboBox* list, const QStringList& addresses, int chosen)
    {
        // Clearing first and then choosing index -1 with an empty list leaves no current address.
        // The no-address cases rely on this.
        list->clear();
        list->addItems(addresses);
        list->setCurrentIndex(chosen);
    }

    // A simulated terminal on a free port of `address`: one on 127.0.0.1 fetches firmware from
    // the address it was told as 127.0.0.1, which is the downloader's address the server sees.
    static std::unique_ptr<TerminalSim> simOn(const QString& address, const SimFaults& faults = {})
    {
        TerminalSim::Options o;
        o.address = address;
        // Port 0 lets the system pick a free port; `hostPort()` later gives the row the actual
        // one.
        o.port = 0;
        auto sim = std::make_unique<TerminalSim>(o);
        QString error;
        // `EXPECT_TRUE` lets the simulator be returned even if it failed to start, so the test
        // goes on and its later checks report the failure.
        EXPECT_TRUE(sim->start(&error)) << error.toStdString();
        sim->setFaults(faults);
        return sim;
    }
    QString firmwareFile(const QString& name, qsizetype bytes) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray content(bytes, '\0');
        // Byte i is 7·i mod 251; for example, byte 40 is 280 − 251 = 29. The varying content means
        // a reordered or cut-short download gives a different SHA-256.
        for (qsizetype i = 0; i < bytes; ++i)
            content[i] = char(i * 7 % 251);
        file.write(content);
        // The name is returned while the file is still open. `QFile`'s destructor closes it on
        // return, so the data is on disk before a dialog answer uses the path.
        return file.fileName();
    }
    static std::string sha256Of(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Lower-case hex, the form the simulator's state is compared in.
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
    }
    void chooseLoopbackAddress(QComboBox* list) const
    {
        // The list is filled only when the group opens, so the group is opened before looking for
        // loopback. The address-list test expects loopback to be the last entry.
        openGroup(QStringLiteral("Сервисные функции"));
        const int loopback = list->findText(QStringLiteral("127.0.0.1"));
        // Fails this helper if loopback was not listed; the caller's later checks then report what
        // went wrong.
        ASSERT_GE(loopback, 0);
        list->setCurrentIndex(loopback);
    }

    // Initialised before the constructor body runs, so the constructor can hand it to `dialogs`.
    std::shared_ptr<OrderedDialogs> ordered = std::make_shared<OrderedDialogs>();
    std::unique_ptr<TerminalSimFarm> farm;
    // One log per terminal, in the same order as the rows.
    std::vector<CommandLog> logs;
};

// ---------------------------------------------------------------------------------------
// "Дополнительные функции"

TEST_F(ServiceGroupsTest, AttendanceButtonsShowThenHideOnTickedTerminals)
{
    // Two terminals are listed and only the first is ticked, so every check on the second shows
    // the button respects the ticks.
    startWith(2, 1);
    click(window->extraPanel()->showAttendance);
    // Showing attendance leaves the terminal's `enable` at 2, and hiding sets it to 1.
    EXPECT_EQ(stateOf(sim(0))["attendance"]["enable"], 2);
    EXPECT_TRUE(state(0).startsWith(QStringLiteral("Включение УРВ "))) << state(0).toStdString();

    click(window->extraPanel()->hideAttendance);
    EXPECT_EQ(stateOf(sim(0))["attendance"]["enable"], 1);
    // Show and hide use the same path; the value sent, not the path, tells them apart.
    EXPECT_EQ(paths(0), (QStringList{"/device/setAttendanceStatus", "/device/setAttendanceStatus"}));
    EXPECT_TRUE(paths(1).isEmpty());
    EXPECT_TRUE(state(1).isEmpty());

    // With nothing ticked, the button reports `kNoTerminal`, and the first terminal's count stays
    // at the two earlier commands.
    list().setTicked(0, false);
    click(window->extraPanel()->showAttendance);
    EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal});
    EXPECT_EQ(paths(0).size(), 2);
}

// ---------------------------------------------------------------------------------------
// "Сменить заставку" and "Сменить логотип": a chosen picture goes to the ticked terminals;
// a cancelled dialog or a missing file sends nothing, also after an earlier choice.

struct PictureCase {
    const char* name;
    // Picks which panel button the case presses from a window.
    std::function<QPushButton*(TForm1&)> button;
    QString title;
    // Paths expected, in order, from a single successful send to one terminal.
    QStringList paths;  // what one accepted command sends
    // Member of the simulator state that records the received picture.
    const char* stateKey;
    // Prefix of the row's state text after a successful send; the date-time that follows varies.
    QString stateText;
    // Pointer to member, read through `(*window).*c.field` to check which path the window
    // remembers.
    QString TForm1::*field;  // where the window keeps the chosen path
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTest : public ServiceGroupsTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTest, ChosenPictureIsSentAndACancelOrMissingFileSendsNothing)
{
    const PictureCase& c = GetParam();
    startWith(2, 1);
    QPushButton* button = c.button(*window);
    // An 80×60 picture, so the terminal-side width check expects 80.
    const QString file = picture(QStringLiteral("картинка.jpg"), QSize(80, 60));
    dialogs->openAnswers << QStringList{file};
    click(button);
    // After the first click the only event is the file dialog: choosing a picture asks no
    // question.
    EXPECT_EQ(ordered->events, QStringList{QStringLiteral("open: ") + c.title});
    EXPECT_EQ(paths(0), c.paths);
    EXPECT_EQ(stateOf(sim(0))[c.stateKey]["width"], 80);
    // The terminal got the whole file: its recorded byte count equals the file's size on disk.
    EXPECT_EQ(stateOf(sim(0))[c.stateKey]["bytes"], QFile(file).size());
    EXPECT_TRUE(state(0).startsWith(c.stateText)) << state(0).toStdString();
    EXPECT_TRUE(paths(1).isEmpty());

    // Cancelled: the earlier picture is not sent again.
    click(button);
    // Chosen, but gone by now.
    dialogs->openAnswers << QStringList{dir.filePath(QStringLiteral("нет такого.jpg"))};
    // Each of the three clicks opened the dialog once, giving three events. Neither the cancel nor
    // the missing file added paths or changed the first terminal's state.
    click(button);
    EXPECT_EQ(ordered->events.size(), 3);
    EXPECT_EQ(paths(0), c.paths);
    EXPECT_TRUE(state(0).startsWith(c.stateText)) << state(0).toStdString();  // no failed run either
    // The remembered path is still the first file: a failed choice does not replace it.
    EXPECT_EQ((*window).*c.field, file);
    // A missing file is skipped without an error box.
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// The last argument names each instance after its case, for example
// Pictures/PictureTest.ChosenPictureIsSentAndACancelOrMissingFileSendsNothing/Logo.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureTest,
    ::testing::Values(PictureCase{"ScreenSaver", [](TForm1& w) { return w.servicePanel()->screenImage; },
                                  QStringLiteral("Выберите Файл заставки"),
                                  {"/device/screenSaverTime", "/device/setScreenImg"}, "screenImage",
                                  QStringLiteral("Заставка уст. "), &TForm1::FScreenServerFile},
                      PictureCase{"Logo", [](TForm1& w) { return w.servicePanel()->logo; },
                                  QStringLiteral("Выберите Файл логотипа"), {"/changeLogo"}, "logo",
                                  QStringLiteral("Смена лого "), &TForm1::FLogoFile}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceGroupsTest, ScreenSaverPictureFollowsTheRecognitionGroupsTime)
{
    startWith(1, 1);
    // Sets the recognition group's minutes and black-screen box before sending. The screen-saver
    // command then takes them from that group, not from anything in the service panel.
    window->recognitionPanel()->screenSaverMinutes->setValue(7);
    window->recognitionPanel()->blackScreen->setChecked(true);
    dialogs->openAnswers << QStringList{picture(QStringLiteral("s.jpg"), QSize(40, 30))};
    click(window->servicePanel()->screenImage);
    // `value(0)` yields an empty pair when nothing was sent, so a missing command fails the
    // comparison instead of indexing past the end.
    EXPECT_EQ(logs[0].commands().value(0).second, (QStringList{"pass=58061937", "time=7", "showTime=2", "mode=2"}));
}

// ---------------------------------------------------------------------------------------
// Person keys

TEST_F(ServiceGroupsTest, CheckKeyShowsTheIdWhereTheTerminalHoldsIt)
{
    // People are added directly to the simulators before the window opens. Terminals 0 and 2 hold
    // "1234", but only terminals 0 and 1 get ticked.
    startTerminals(3);
    addPerson(sim(0), QStringLiteral("1234"));
    addPerson(sim(1), QStringLiteral("77"));
    addPerson(sim(2), QStringLiteral("1234"));
    openWithRows(2);
    window->servicePanel()->key->setText(QStringLiteral("1234"));
    click(window->servicePanel()->findKey);
    // Where the key is found, the row shows the id itself; an unticked terminal gets neither a
    // request nor a state.
    EXPECT_EQ(state(0), QStringLiteral("1234"));
    EXPECT_EQ(state(1), QStringLiteral("Не найден"));
    EXPECT_TRUE(state(2).isEmpty());
    EXPECT_TRUE(paths(2).isEmpty());
    EXPECT_EQ(personIds(sim(0)), QStringList{QStringLiteral("1234")});  // only looked at
}

struct DeleteCase {
    const char* name;
    QString key;
    QString sentId;
    // Index 0 and 1 are the two ticked terminals; the third, unticked one is checked separately.
    QStringList left[2];  // ids on the two ticked terminals afterwards
    QString states[2];
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteKeyTest : public ServiceGroupsTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteKeyTest, DeletesOnTickedTerminalsWithoutAsking)
{
    const DeleteCase& c = GetParam();
    startTerminals(3);
    for (int i : {0, 2})
        addPerson(sim(i), QStringLiteral("1234"));
    for (int i : {0, 1, 2})
        addPerson(sim(i), QStringLiteral("77"));
    openWithRows(2);
    window->servicePanel()->key->setText(c.key);
    click(window->servicePanel()->deleteKey);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(personIds(sim(i)), c.left[i]) << i;
        EXPECT_EQ(state(i), c.states[i]) << i;
    }
    // The first command to terminal 0 carries the key as its id. For an empty key the window sends
    // "-1", and both ticked terminals then end with no people.
    EXPECT_EQ(logs[0].commands().value(0).second, (QStringList{"pass=58061937", QStringLiteral("id=") + c.sentId}));
    EXPECT_EQ(personIds(sim(2)), (QStringList{"1234", "77"}));  // not ticked
    // Deleting asks no question and opens no dialog.
    EXPECT_TRUE(ordered->events.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeleteKeyTest,
    ::testing::Values(DeleteCase{"OneKey",
                                 QStringLiteral("1234"),
                                 QStringLiteral("1234"),
                                 {{"77"}, {"77"}},
                                 {QStringLiteral("Удален"), QStringLiteral("Не найден")}},
                      DeleteCase{"EmptyKeyDeletesEveryone",
                                 QString(),
                                 QStringLiteral("-1"),
                                 {{}, {}},
                                 {QStringLiteral("Удален"), QStringLiteral("Удален")}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Local addresses

struct AddressListCase {
    const char* name;
    // Caption of the group whose opening fills the list.
    QString group;
    // Picks the address combo box of that group from a window.
    std::function<QComboBox*(TForm1&)> list;
};

void PrintTo(const AddressListCase& c, std::ostream* os) { *os << c.name; }

class AddressListTest : public ServiceGroupsTest, public ::testing::WithParamInterface<AddressListCase> {};

TEST_P(AddressListTest, OpeningTheGroupListsTheWorkstationsAddressesAndChoosesTheFirst)
{
    const AddressListCase& c = GetParam();
    open();
    QComboBox* list = c.list(*window);
    // Not editable, so the user can only pick a listed entry.
    EXPECT_FALSE(list->isEditable());  // typing cannot give an address that is not listed
    // The network's addresses, then loopback for terminals simulated on this machine.
    const QStringList expected = platform::localIpAddresses() << QStringLiteral("127.0.0.1");
    // Two rounds: the list is pre-filled with made-up entries and index 1 each time, then opened.
    // This shows each opening replaces the entries and resets the choice to the first one.
    for (int round = 0; round < 2; ++round) {
        // What the list held is thrown away at each opening, not added to.
        listAddresses(list, {QStringLiteral("10.255.0.1"), QStringLiteral("10.255.0.2")}, 1);
        openGroup(c.group);
        QStringList listed;
        for (int i = 0; i < list->count(); ++i)
            listed << list->itemText(i);
        EXPECT_EQ(listed, expected) << round;
        // The choice is reset to index 0 even though index 1 was current before opening.
        EXPECT_EQ(list->currentIndex(), 0) << round;
        EXPECT_EQ(list->currentText(), expected.first()) << round;
    }
}

// Runs the same check for the service group and the QR group, whose panels each own a
// `localAddress` list.
INSTANTIATE_TEST_SUITE_P(Groups, AddressListTest,
                         ::testing::Values(AddressListCase{"Service", QStringLiteral("Сервисные функции"),
                                                           [](TForm1& w) { return w.servicePanel()->localAddress; }},
                                           AddressListCase{"Qr", QStringLiteral("Проверка Covid QR-кодов"),
                                                           [](TForm1& w) { return w.qrPanel()->localAddress; }}),
                         [](const ::testing::TestParamInfo<AddressListCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Firmware upgrade of the current row

TEST_F(ServiceGroupsTest, UpgradeAsksThenSendsTheFileFromTheChosenAddressToTheCurrentRowOnly)
{
    // No row is ticked: this button acts on the current row, not on the ticks.
    startWith(2, 0);
    openGroup(QStringLiteral("Сервисные функции"));
    listAddresses(window->servicePanel()->localAddress, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}, 1);
    // Row 1 becomes current through the view's selection in its ip column.
    window->terminalView()->setCurrentIndex(list().index(1, list().GridCols().ip));
    QFile fw(dir.filePath(QStringLiteral("fw-2.3.bin")));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(QByteArray(1000, 'f'));
    fw.close();
    dialogs->confirmAnswers << true;
    dialogs->openAnswers << QStringList{fw.fileName()};
    click(window->servicePanel()->upgrade);

    EXPECT_EQ(ordered->events, (QStringList{QStringLiteral("confirm: Обновить прошивку терминала ") + sim(1).address()
                                                + QStringLiteral(" ?"),
                                            QStringLiteral("open: ") + kFirmwareTitle}));
    // The window's server now serves the chosen file, which the URL then names by its base name.
    EXPECT_EQ(window->firmwareServer().Fw(), fw.fileName());
    EXPECT_TRUE(paths(0).isEmpty());
    // Only the current row's terminal gets a command, and only one.
    ASSERT_EQ(paths(1), QStringList{QStringLiteral("/device/upgrade")});
    // The port the window's server listens on (a free one in tests, 8091 in the program).
    EXPECT_EQ(logs[1].commands()[0].second,
              (QStringList{"pass=58061937", QStringLiteral("url=http://127.0.0.3:%1/GetFw/fw-2.3.bin")
                                                .arg(window->firmwareServer().Port())}));
    EXPECT_TRUE(state(1).isEmpty());  // the answer is not shown in the list
}

struct UpgradeStopCase {
    const char* name;
    // Whether a current row is set before the click.
    bool currentRow;
    // Entries for the local-address list; an empty list leaves no address chosen.
    QStringList addresses;
    QList<bool> confirmAnswers;
    QList<QStringList> openAnswers;
    QStringList events;  // %1: the current row's address
};

void PrintTo(const UpgradeStopCase& c, std::ostream* os) { *os << c.name; }

class UpgradeStopTest : public ServiceGroupsTest, public ::testing::WithParamInterface<UpgradeStopCase> {};

TEST_P(UpgradeStopTest, NothingIsSentAndTheServedFileStays)
{
    const UpgradeStopCase& c = GetParam();
    startWith(1, 1);
    openGroup(QStringLiteral("Сервисные функции"));
    // An empty address list is paired with index -1 so no address is current.
    listAddresses(window->servicePanel()->localAddress, c.addresses, c.addresses.isEmpty() ? -1 : 0);
    if (c.currentRow)
        window->terminalView()->setCurrentIndex(list().index(0, list().GridCols().ip));
    // A path set beforehand, so the test can show a stopped upgrade does not replace the served
    // file.
    window->firmwareServer().SetFw(QStringLiteral("/earlier/fw.bin"));
    dialogs->confirmAnswers = c.confirmAnswers;
    dialogs->openAnswers = c.openAnswers;
    click(window->servicePanel()->upgrade);

    QStringList expected;
    for (const QString& e : c.events)
        expected << QString(e).replace(QStringLiteral("%1"), sim(0).address());
    EXPECT_EQ(ordered->events, expected);
    EXPECT_TRUE(paths(0).isEmpty());
    EXPECT_EQ(window->firmwareServer().Fw(), QStringLiteral("/earlier/fw.bin"));
}

// Keeps %1 literally; each case's expected events are completed in the test body.
const QString kAsked = QStringLiteral("confirm: Обновить прошивку терминала %1 ?");

INSTANTIATE_TEST_SUITE_P(
    Stops, UpgradeStopTest,
    ::testing::Values(
        UpgradeStopCase{"NoCurrentRow", false, {"127.0.0.1"}, {true}, {}, {}},
        UpgradeStopCase{"AnsweredNoOpensNoFileDialog", true, {"127.0.0.1"}, {false}, {}, {kAsked}},
        UpgradeStopCase{"FileDialogCancelled", true, {"127.0.0.1"}, {true}, {}, {kAsked, QStringLiteral("open: ") + kFirmwareTitle}},
        UpgradeStopCase{"FileMissing",
                        true,
                        {"127.0.0.1"},
                        {true},
                        {{"/no/such/folder/fw.bin"}},
                        {kAsked, QStringLiteral("open: ") + kFirmwareTitle}},
        // A URL without a host would reach the terminal; the user learns why nothing happens.
        UpgradeStopCase{"NoLocalAddress",
                        true,
                        {},
                        {true},
                        {},
                        {QStringLiteral("error: Не выбран локальный адрес: терминалу неоткуда загрузить прошивку. "
                                        "Подключите компьютер к сети терминалов и откройте группу «Сервисные функции» "
                                        "заново.")}}),
    [](const ::testing::TestParamInfo<UpgradeStopCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceGroupsTest, UpgradeOfTheCurrentRowIsFetchedByTheTerminal)
{
    // A simulator on loopback with a system-chosen port. The row is added by host and port, so
    // several such terminals can share 127.0.0.1.
    std::unique_ptr<TerminalSim> terminal = simOn(QStringLiteral("127.0.0.1"));
    open();
    addRow(terminal->hostPort());
    // Loopback must be chosen so the terminal is told to download from an address it can reach.
    chooseLoopbackAddress(window->servicePanel()->localAddress);
    window->terminalView()->setCurrentIndex(list().index(0, list().GridCols().ip));
    // A 300000-byte file, large enough that the download is not a single small write.
    const QString fw = firmwareFile(QStringLiteral("fw-3.0.bin"), 300000);
    dialogs->confirmAnswers << true;
    dialogs->openAnswers << QStringList{fw};
    click(window->servicePanel()->upgrade);

    // Waits up to 20 s for the terminal's own download to leave the "fetching" status, since the
    // click returns before the transfer completes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(*terminal)["firmware"]["status"] != "fetching"; }, 20000));
    const Json firmware = stateOf(*terminal)["firmware"];
    EXPECT_EQ(firmware["url"], QStringLiteral("http://127.0.0.1:%1/GetFw/fw-3.0.bin")
                                   .arg(window->firmwareServer().Port())
                                   .toStdString());
    // The download ended as "done" with HTTP 200. Its size and hash equal the file on disk, so the
    // terminal received it byte for byte.
    EXPECT_EQ(firmware["status"], "done") << firmware.dump();
    EXPECT_EQ(firmware["httpStatus"], 200);
    EXPECT_EQ(firmware["size"], 300000);
    EXPECT_EQ(firmware["sha256"], sha256Of(fw));
}

// The program's server listens on 8091; when it could not, terminals are still sent there
// rather than to port 0.
TEST_F(ServiceGroupsTest, UpgradeNamesPort8091WhenTheServerIsNotListening)
{
    QTcpServer taken;
    // Holds a port on all IPv4 interfaces, which the window's server is then told to use, so its
    // listen fails.
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
    std::unique_ptr<TerminalSim> terminal = simOn(QStringLiteral("127.0.0.1"));
    CommandLog log;
    log.attach(*terminal);
    TForm1Options o = options();
    o.serverPort = taken.serverPort();
    // The window is built here rather than through `open()` so its server port can be set first.
    window = std::make_unique<TForm1>(o);
    window->show();
    // Confirms the server really is not listening before checking what URL is sent.
    ASSERT_FALSE(window->firmwareServer().IsListening());
    addRow(terminal->hostPort());
    chooseLoopbackAddress(window->servicePanel()->localAddress);
    window->terminalView()->setCurrentIndex(list().index(0, list().GridCols().ip));
    dialogs->confirmAnswers << true;
    dialogs->openAnswers << QStringList{firmwareFile(QStringLiteral("fw.bin"), 10)};
    click(window->servicePanel()->upgrade);
    ASSERT_EQ(log.commands().size(), 1);
    // The second parameter is the URL; its port is 8091 even though the server holds none.
    EXPECT_EQ(log.commands()[0].second.value(1), QStringLiteral("url=http://127.0.0.1:8091/GetFw/fw.bin"));
}

// ---------------------------------------------------------------------------------------
// "Перепрошить отмеченные": every ticked terminal is sent the file; its row then follows what
// the server saw of its download.

// The kind of each state the row has shown, in order, without the date-time.
class StateHistory {
public:
    StateHistory(const TTerminalListModel& model, int rows) : m_kinds(rows)
    {
        // `m_context` is the connection's context object, so Qt drops the connection when this
        // history is destroyed.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this, &model](const QModelIndex& from, const QModelIndex& to) {
                             // Rows beyond the count given at construction are ignored, because
                             // `m_kinds` does not grow.
                             for (int r = from.row(); r <= to.row() && r < m_kinds.size(); ++r) {
                                 const QString text = model.terminal(r).info;
                                 // Repeated signals that leave the state text unchanged, for
                                 // example for another column, add nothing.
                                 if (m_last.value(r) == text)
                                     continue;
                                 m_last[r] = text;
                                 // The date-time starts at the first digit.
                                 const qsizetype digit = std::distance(
                                     text.cbegin(), std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); }));
                                 m_kinds[r] << text.left(digit).trimmed();
                             }
                         });
    }
    // An out-of-range row gives an empty list.
    QStringList kinds(int row) const { return m_kinds.value(row); }

private:
    QObject m_context;
    // One list of kinds per row, in the order the row showed them.
    QList<QStringList> m_kinds;
    // The last full text seen per row; a row not yet seen compares as an empty string.
    QHash<int, QString> m_last;
};

TEST_F(ServiceGroupsTest, UpgradeTickedShowsPerTerminalWhetherItFetchedTheFile)
{
    const QString refusal = QStringLiteral(R"({"code":"LAN_EXP-1001","msg":"bad","result":1,"success":false})");
    const QString acceptance = QStringLiteral(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true})");
    std::vector<std::unique_ptr<TerminalSim>> terminals;
    // Each terminal at an address of its own, as on a site: downloads are told apart by it.
    terminals.push_back(simOn(QStringLiteral("127.0.0.21")));  // fetches
    // Its faults carry the refusal body, so it answers the upgrade command without success and
    // never downloads.
    terminals.push_back(simOn(QStringLiteral("127.0.0.22"), SimFaults{0, false, 200, refusal, false}));
    terminals.push_back(simOn(QStringLiteral("127.0.0.23")));  // fetches
    // Says yes and never comes for the file.
    terminals.push_back(simOn(QStringLiteral("127.0.0.9"), SimFaults{0, false, 200, acceptance, false}));
    // Unticked: it must get no command and its row must show nothing.
    terminals.push_back(simOn(QStringLiteral("127.0.0.24")));  // not ticked
    logs = std::vector<CommandLog>(terminals.size());
    for (size_t i = 0; i < terminals.size(); ++i)
        logs[i].attach(*terminals[i]);
    open();
    for (int i = 0; i < int(terminals.size()); ++i) {
        addRow(terminals[size_t(i)]->hostPort());
        // Rows 0–3 are ticked; row 4 is not.
        list().setTicked(i, i < 4);
    }
    chooseLoopbackAddress(window->servicePanel()->localAddress);
    // A 3000 ms limit, so the row of the terminal that accepts but never downloads reaches its
    // error within the test's waits.
    window->servicePanel()->setFirmwareFetchLimitMs(3000);
    // Attached before the click so the first state each row shows is recorded.
    StateHistory history(list(), int(terminals.size()));
    const QString fw = firmwareFile(QStringLiteral("fw-4.bin"), 200000);
    dialogs->confirmAnswers << true;
    dialogs->openAnswers << QStringList{fw};
    click(window->servicePanel()->upgradeTicked);

    EXPECT_EQ(ordered->events, (QStringList{QStringLiteral("confirm: Обновить прошивку отмеченных терминалов ?"),
                                            QStringLiteral("open: ") + kFirmwareTitle}));
    EXPECT_EQ(window->firmwareServer().Fw(), fw);
    // All ticked terminals are told the same URL on the loopback address; the server tells their
    // downloads apart by the address each one comes from.
    const QString url = QStringLiteral("url=http://127.0.0.1:%1/GetFw/fw-4.bin").arg(window->firmwareServer().Port());
    for (int i : {0, 2})
        EXPECT_EQ(logs[size_t(i)].commands().value(0).second, (QStringList{"pass=58061937", url})) << i;
    EXPECT_TRUE(logs[4].paths().isEmpty());

    // A row is settled after two kinds, or after a lone error when the terminal refused at once.
    const auto settled = [&](int row) {
        return history.kinds(row).size() == 2 || history.kinds(row) == QStringList{QStringLiteral("Ошибка")};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(0) && settled(1) && settled(2) && settled(3); }, 30000));
    const QStringList fetched{QStringLiteral("Прошивка отправлена"), QStringLiteral("Прошивка загружена")};
    // A terminal that downloaded shows "sent" then "loaded". The refusing one shows only an error,
    // and the silent one shows "sent" then an error.
    EXPECT_EQ(history.kinds(0), fetched);
    EXPECT_EQ(history.kinds(1), QStringList{QStringLiteral("Ошибка")});
    EXPECT_EQ(history.kinds(2), fetched);
    EXPECT_EQ(history.kinds(3), (QStringList{QStringLiteral("Прошивка отправлена"), QStringLiteral("Ошибка")}));
    EXPECT_TRUE(history.kinds(4).isEmpty());
    for (int i : {0, 2}) {
        // The row can settle before the terminal has finished reading, so each downloading
        // terminal is waited on separately.
        EXPECT_TRUE(QTest::qWaitFor([&] { return stateOf(*terminals[size_t(i)])["firmware"]["status"] != "fetching"; }, 20000));
        const Json firmware = stateOf(*terminals[size_t(i)])["firmware"];
        EXPECT_EQ(firmware["status"], "done") << i;
        EXPECT_EQ(firmware["sha256"], sha256Of(fw)) << i;
    }
    // The terminal that accepted never started a download, so its firmware status stays empty.
    EXPECT_EQ(stateOf(*terminals[3])["firmware"]["status"], "");
    // Nothing comes later: no row changes once it has settled.
    QTest::qWait(300);
    EXPECT_EQ(history.kinds(0), fetched);
    EXPECT_EQ(history.kinds(3).size(), 2);
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// Terminals behind one address (a router's forwarded ports): a download accounts for one
// terminal, so the one that never fetched is not shown as having the file.
TEST_F(ServiceGroupsTest, UpgradeTickedCountsOneDownloadPerTerminalBehindASharedAddress)
{
    const QString acceptance = QStringLiteral(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true})");
    std::vector<std::unique_ptr<TerminalSim>> terminals;
    terminals.push_back(simOn(QStringLiteral("127.0.0.1")));
    // The second terminal shares the first one's address but its canned answer means it never
    // downloads.
    terminals.push_back(simOn(QStringLiteral("127.0.0.1"), SimFaults{0, false, 200, acceptance, false}));
    open();
    for (int i = 0; i < 2; ++i) {
        addRow(terminals[size_t(i)]->hostPort());
        list().setTicked(i, true);
    }
    chooseLoopbackAddress(window->servicePanel()->localAddress);
    // A 2000 ms limit bounds how long the row of the terminal that never downloads waits before
    // showing an error.
    window->servicePanel()->setFirmwareFetchLimitMs(2000);
    StateHistory history(list(), 2);
    dialogs->confirmAnswers << true;
    // 8 MiB (8388608 bytes), so the download takes long enough to overlap with the other row's
    // wait.
    dialogs->openAnswers << QStringList{firmwareFile(QStringLiteral("fw.bin"), 8 * 1024 * 1024)};
    click(window->servicePanel()->upgradeTicked);

    ASSERT_TRUE(QTest::qWaitFor([&] { return history.kinds(0).size() == 2 && history.kinds(1).size() == 2; }, 30000));
    // The server reports the download once it has sent it; the terminal may still be reading.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateOf(*terminals[0])["firmware"]["status"] == "done"; }, 20000));
    // Only the final kind of each row is compared. The address alone cannot say which row did the
    // downloading, so the test requires one of each without fixing which.
    const QStringList outcomes{history.kinds(0).last(), history.kinds(1).last()};
    EXPECT_EQ(outcomes.count(QStringLiteral("Прошивка загружена")), 1) << outcomes.join(", ").toStdString();
    EXPECT_EQ(outcomes.count(QStringLiteral("Ошибка")), 1) << outcomes.join(", ").toStdString();
}

struct UpgradeTickedStopCase {
    const char* name;
    // Whether the single terminal's row is ticked.
    bool ticked;
    QList<bool> confirmAnswers;
    QList<QStringList> openAnswers;
    QStringList events;
};

void PrintTo(const UpgradeTickedStopCase& c, std::ostream* os) { *os << c.name; }

class UpgradeTickedStopTest : public ServiceGroupsTest, public ::testing::WithParamInterface<UpgradeTickedStopCase> {};

TEST_P(UpgradeTickedStopTest, NothingIsSentAndTheServedFileStays)
{
    const UpgradeTickedStopCase& c = GetParam();
    // A single terminal, ticked only when the case asks for it.
    startWith(1, c.ticked ? 1 : 0);
    openGroup(QStringLiteral("Сервисные функции"));
    window->firmwareServer().SetFw(QStringLiteral("/earlier/fw.bin"));
    dialogs->confirmAnswers = c.confirmAnswers;
    dialogs->openAnswers = c.openAnswers;
    click(window->servicePanel()->upgradeTicked);
    EXPECT_EQ(ordered->events, c.events);
    EXPECT_TRUE(paths(0).isEmpty());
    // Unlike a started upgrade, a stopped one leaves the row's state empty.
    EXPECT_TRUE(state(0).isEmpty());
    EXPECT_EQ(window->firmwareServer().Fw(), QStringLiteral("/earlier/fw.bin"));
}

const QString kAskedTicked = QStringLiteral("confirm: Обновить прошивку отмеченных терминалов ?");

INSTANTIATE_TEST_SUITE_P(
    Stops, UpgradeTickedStopTest,
    ::testing::Values(
        // Neither the question nor the file dialog comes when there is nothing to send to.
        UpgradeTickedStopCase{"NothingTicked", false, {true}, {}, {QStringLiteral("error: ") + kNoTerminal}},
        UpgradeTickedStopCase{"AnsweredNoOpensNoFileDialog", true, {false}, {}, {kAskedTicked}},
        UpgradeTickedStopCase{"FileDialogCancelled", true, {true}, {}, {kAskedTicked, QStringLiteral("open: ") + kFirmwareTitle}},
        UpgradeTickedStopCase{
            "FileMissing", true, {true}, {{"/no/such/folder/fw.bin"}}, {kAskedTicked, QStringLiteral("open: ") + kFirmwareTitle}}),
    [](const ::testing::TestParamInfo<UpgradeTickedStopCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// "Сконфигурировать" for QR checking

TEST_F(ServiceGroupsTest, ConfigureTakesTheLastTerminalsConfigAndPreparesEveryTickedOne)
{
    startTerminals(3);
    // The template: the terminal the client addressed last, with members the command must
    // overwrite and one it must keep.
    {
        // A driver client outside the window writes the template configuration straight to
        // terminal 0 before the window opens; the block ends the client before the window starts.
        TVlFaceDriver client(2000);
        client.SetDrviverIp(sim(0).hostPort());
        TAnsw_DeviceConfig& c = client.Config();
        // A score of 91 must survive configuring, while the stranger text and the two recognition
        // modes set to 2 must be overwritten.
        c.SetIdentifyScores(91);
        c.SetDisplayModStrangerContent(QStringLiteral("Гость"));
        c.SetRecModeCardFaceEnable(2);
        c.SetrecModePasswordEnable(2);
        ASSERT_TRUE(client.SetConfig()) << client.LastErrCode().toStdString();
    }
    // Only terminal 0 is ticked at first, so the info request goes to it alone.
    openWithRows(1);
    window->InfoClick();
    // After the info round, terminal 1 is ticked too. `before` counts terminal 0's commands so
    // far, so only the configure step's commands are compared.
    ASSERT_TRUE(waitIdle());
    list().setTicked(1, true);
    const qsizetype before = paths(0).size();
    openGroup(QStringLiteral("Проверка Covid QR-кодов"));
    listAddresses(window->qrPanel()->localAddress, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.4")}, 1);
    click(window->qrPanel()->configure);

    // Configuring also sets the recognition group's minutes to 60.
    EXPECT_EQ(window->recognitionPanel()->screenSaverMinutes->value(), 60);
    const QStringList sent{"/device/screenSaverTime", "/setConfig", "/device/setQRCodeCallback"};
    // Only terminal 0 is read first with "/device/config". The others receive the three writes
    // without being read, showing that the template comes from that terminal.
    EXPECT_EQ(paths(0).mid(before), QStringList{QStringLiteral("/device/config")} + sent);
    EXPECT_EQ(paths(1), sent);
    EXPECT_TRUE(paths(2).isEmpty());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TAnsw_DeviceConfig c = configOf(sim(i));
        EXPECT_EQ(c.IdentifyScores(), 91);
        EXPECT_EQ(c.DisplayModStrangerContent(), QStringLiteral("Неизвестный"));
        EXPECT_EQ(c.isRecognitionOpen(), 1);
        EXPECT_EQ(c.RecModeCardEnable(), 1);
        EXPECT_EQ(c.RecModeCardFaceEnable(), 1);
        EXPECT_EQ(c.RecModeFaceEnable(), 1);
        EXPECT_EQ(c.recModePasswordEnable(), 1);
        EXPECT_EQ(c.recModeQREnable(), 2);
        EXPECT_EQ(c.recModeQRCodeComparison(), 1);
        EXPECT_EQ(c.recModePwdCardEnable(), 1);
        const Json terminal = stateOf(sim(i));
        EXPECT_EQ(terminal["screenSaver"]["time"], 60);
        // The callback URL is built from the chosen address and port 8095.
        EXPECT_EQ(terminal["callbacks"]["qrCodeCallback"]["url"], "http://127.0.0.4:8095/QRCodeCallback");
        EXPECT_TRUE(state(i).startsWith(QStringLiteral("Включение QR "))) << state(i).toStdString();
    }
    EXPECT_TRUE(dialogs->errors.isEmpty());

    // The recognition group keeps the 60 minutes into the settings file.
    window->close();
    // Resetting the window writes the settings file, which is then read back.
    window.reset();
    QFile settings(settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(Json::parse(settings.readAll().toStdString())["scrtime"], 60);
}

// With no address of this workstation the terminals would be told to send QR codes nowhere
// and would still report success.
TEST_F(ServiceGroupsTest, ConfigureWithoutALocalAddressSaysSoAndChangesNothing)
{
    startWith(1, 1);
    window->InfoClick();
    ASSERT_TRUE(waitIdle());
    const qsizetype before = paths(0).size();
    openGroup(QStringLiteral("Проверка Covid QR-кодов"));
    // An empty list with index -1 leaves no local address.
    listAddresses(window->qrPanel()->localAddress, {}, -1);
    click(window->qrPanel()->configure);
    EXPECT_EQ(ordered->events,
              QStringList{QStringLiteral("error: Не выбран локальный адрес: терминалам некуда отправлять QR-коды. "
                                         "Подключите компьютер к сети терминалов и откройте группу «Проверка Covid "
                                         "QR-кодов» заново.")});
    // Nothing was sent after the info round.
    EXPECT_EQ(paths(0).size(), before);
    // The minutes stay at 3 rather than becoming 60: the recognition group is left untouched as
    // well.
    EXPECT_EQ(window->recognitionPanel()->screenSaverMinutes->value(), 3);
}

// ---------------------------------------------------------------------------------------
// "Выполнить" of "Анализ базы ВЛ"

TEST_F(ServiceGroupsTest, AnalysisNeedsATickedTerminal)
{
    startWith(1, 0);
    // With no ticked terminal, the analysis run stops at an error and creates no analysis window.
    click(window->analysisPanel()->run);
    EXPECT_EQ(ordered->events, QStringList{QStringLiteral("error: Не выбраны терминалы для анализа")});

    EXPECT_EQ(window->analysisPanel()->form3(), nullptr);

    // With a ticked terminal the analysis window opens; without the server's configuration it
    // says so before anything reaches a terminal.
    list().setTicked(0, true);
    click(window->analysisPanel()->run);
    // `ASSERT_NE` stops the test before the next line could dereference a null window.
    ASSERT_NE(window->analysisPanel()->form3(), nullptr);
    EXPECT_TRUE(window->analysisPanel()->form3()->isVisible());
    // Exactly one more event follows the first error. No command reaches the ticked terminal.
    EXPECT_EQ(ordered->events.size(), 2);
    EXPECT_TRUE(paths(0).isEmpty());
}

}  // namespace
