// The main window driven as a user drives it: headless, against simulated terminals on
// loopback, with the dialogs answered by a script.

#include "AcsSim.h"
#include "DateTimeText.h"
#include "NetworkPanel.h"
#include "Platform.h"
#include "RecognitionPanel.h"
#include "SearchPanel.h"
#include "ServicePanels.h"
#include "SideBar.h"
#include "TemperaturePanel.h"
#include "VlFaceDriver.h"
#include "WindowTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QToolBar>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Text of the error box a command raises when no row is ticked; several tests expect it as the
// only entry in `dialogs->errors`.
const QString kNoTerminal = QStringLiteral("Не выбран ни один терминал");

// The clock of state texts stands still, so that runs can be compared cell by cell.
class FixedClock {
public:
    // Pins the platform's current time to one fixed UTC moment, so every state text the window
    // writes during the test carries the same timestamp.
    FixedClock()
    {
        platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    }
    // Passing `std::nullopt` removes the override, so the pinned time lasts exactly as long as the
    // local `FixedClock` object and does not reach the next test.
    ~FixedClock() { platform::setCurrentDateTimeOverride(std::nullopt); }
    // Goes through the same `currentDateTimeText()` formatting the window uses, so an expected
    // state is built as prefix plus `stamp()` and matches the cell exactly.
    QString stamp() const { return currentDateTimeText(); }
};

// Adds no members of its own; the tests use the fixture's `window` and `dialogs` together with its
// helpers such as `open`, `list`, `cell`, `state`, `addRow` and `waitIdle`.
class MainWindowTest : public WindowFixture {};

// ---------------------------------------------------------------------------------------
// The window as it opens.

TEST_F(MainWindowTest, OpensWithItsLayout)
{
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VorlaneFaceConfig ver. 8.3"));
    EXPECT_EQ(window->size(), QSize(1093, 632));
    EXPECT_EQ(window->sideBar()->width(), 289);
    // The progress field is as wide as the side bar, and before any run it reads zero percent of
    // zero done.
    EXPECT_EQ(window->progressField()->width(), 289);
    EXPECT_EQ(window->progressField()->text(), QStringLiteral("0% (0 из 0)"));

    QStringList groups, states;
    for (TCollapsibleGroup* g : window->sideBar()->groups()) {
        groups << g->caption();
        // Hidden is tested before open, so a group that is both hidden and open is recorded as
        // hidden.
        states << (g->isHidden() ? QStringLiteral("hidden") : g->isOpen() ? QStringLiteral("open") : QStringLiteral("closed"));
    }
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Поиск терминалов"), QStringLiteral("Изм. сетевых настроек и пароля"),
                                   QStringLiteral("Основные настройки терминала"),
                                   QStringLiteral("Параметры определения темп. и маски"),
                                   QStringLiteral("Дополнительные функции"), QStringLiteral("Анализ базы ВЛ"),
                                   QStringLiteral("Сервисные функции"), QStringLiteral("Проверка Covid QR-кодов")}));
    // Two groups start hidden, and only the first two start open.
    EXPECT_EQ(states, (QStringList{"open", "open", "closed", "closed", "closed", "hidden", "closed", "hidden"}));

    // Toolbar: captions in order, separators where they belong, never a button without a picture.
    const QToolBar* toolbar = window->findChild<QToolBar*>();
    // The loop below dereferences `toolbar`, so a missing toolbar must stop the test here rather
    // than crash it.
    ASSERT_NE(toolbar, nullptr);
    QStringList captions;
    for (QAction* a : toolbar->actions()) {
        // Separators are recorded as "|" so that the expected list also pins down where each
        // separator sits between the buttons.
        captions << (a->isSeparator() ? QStringLiteral("|") : a->text());
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        }
    }
    EXPECT_EQ(captions, (QStringList{"Выбрать все", "Отменить выбор", "|", "Информ", "Очистить", "Перезагр.",
                                     "Сбросить конф.", "Задать время", "|", "Доб. фото из файлов", "|", "Стоп"}));
    // Stop stays disabled until a run is under way.
    EXPECT_FALSE(window->action(QStringLiteral("Стоп"))->isEnabled());

    // Headers of the list, and the log pane keeping its height when the window grows.
    QStringList headers;
    // Column 0 has an empty header; it is the tick column read by `isTicked`.
    for (int c = 0; c < list().columnCount(); ++c)
        headers << list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{"", "IP", "Фото", "Персон", "Версия", "Серийный номер", "Имя точки доступа", "Состояние"}));
    auto* splitter = window->findChild<QSplitter*>();
    EXPECT_EQ(splitter->handleWidth(), 7);
    // Waiting lets the layout settle before the log pane's height and the splitter sizes are read.
    QTest::qWait(50);
    const int logHeight = window->logPane()->height();
    // The top pane takes about 70 percent of the splitter, within 2 points; for example, sizes 420
    // and 180 give 420*100/600 = 70.
    EXPECT_NEAR(splitter->sizes()[0] * 100 / (splitter->sizes()[0] + splitter->sizes()[1]), 70, 2);
    // Only the height grows here, by 168 px, and the log pane must keep its pixel height
    // afterwards.
    window->resize(1093, 800);
    QTest::qWait(50);
    EXPECT_EQ(window->logPane()->height(), logHeight);
}

TEST_F(MainWindowTest, ControlsStartWithTheirRangesAndDefaults)
{
    open();
    const TRecognitionPanel& r = *window->recognitionPanel();
    // Each row ties one recognition-panel spin box to its expected minimum, maximum, step and
    // starting value; `name` labels the failure message.
    struct Spin {
        const char* name;
        const QSpinBox* box;
        int min, max, step, value;
    };
    for (const Spin& s : {Spin{"score", r.identScore, 50, 100, 1, 80}, Spin{"reident", r.reIdentInterval, 2000, 5000, 500, 2000},
                          Spin{"relay", r.relayTime, 1000, 5000, 500, 1000}, Spin{"saver", r.screenSaverMinutes, 1, 300, 1, 3},
                          Spin{"volume", r.volume, 0, 100, 1, 0}, Spin{"brightness", r.brightness, 0, 100, 1, 100}}) {
        EXPECT_EQ(s.box->minimum(), s.min) << s.name;
        EXPECT_EQ(s.box->maximum(), s.max) << s.name;
        EXPECT_EQ(s.box->singleStep(), s.step) << s.name;
        EXPECT_EQ(s.box->value(), s.value) << s.name;
    }
    // Collects the item texts of a combo box in order, so that a whole entry list can be compared
    // in one check.
    const auto entries = [](const QComboBox* c) {
        QStringList e;
        for (int i = 0; i < c->count(); ++i)
            e << c->itemText(i);
        return e;
    };
    // The trailing spaces in some entries are part of the expected texts and must be kept exactly.
    EXPECT_EQ(entries(r.identDist), (QStringList{"No limit ", "0.5m ", "1m", "1.5m", "2m ", "3m", "4m"}));
    EXPECT_EQ(entries(r.wiegandType), (QStringList{"No", "W-26", "W-34", "W-50", "W-66"}));
    EXPECT_EQ(entries(r.displayFormat), (QStringList{"Не отобр.", "Формат 1", "Формат 2"}));
    EXPECT_EQ(r.identDist->currentIndex(), 0);
    // Index 1 selects "W-26"; on the next line, index 1 of the display combo selects "Формат 1".
    EXPECT_EQ(r.wiegandType->currentIndex(), 1);
    EXPECT_EQ(r.displayFormat->currentIndex(), 1);
    EXPECT_EQ(r.code->text(), QStringLiteral("26717"));
    const TTemperaturePanel& t = *window->temperaturePanel();
    // Uses a double comparison because the temperature threshold is a floating spin box with a
    // step of 0.1.
    EXPECT_DOUBLE_EQ(t.threshold->value(), 37.5);
    EXPECT_DOUBLE_EQ(t.threshold->minimum(), 36.6);
    EXPECT_DOUBLE_EQ(t.threshold->maximum(), 40.0);
    EXPECT_DOUBLE_EQ(t.threshold->singleStep(), 0.1);
    EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("58061937"));
    EXPECT_EQ(window->searchPanel()->server->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window->searchPanel()->login->text(), QStringLiteral("admin"));
    // The server password field hides its text; the terminal password field above is read back as
    // plain text.
    EXPECT_EQ(window->searchPanel()->serverPass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->networkPanel()->newIp->text(), QStringLiteral("10.0.0.150"));
    EXPECT_EQ(window->networkPanel()->mask->text(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(window->networkPanel()->gateway->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(window->networkPanel()->newPass->text(), QStringLiteral("58061937"));
    EXPECT_FALSE(window->servicePanel()->localAddress->isEditable());
}

// Assistive technology finds every control of the side bar under a name, and the hidden
// groups can be shown from the side bar's own menu.
TEST_F(MainWindowTest, EveryControlHasANameAndHiddenGroupsCanBeShown)
{
    open();
    // Opening does not unhide a group: the analysis group is still expected to be hidden a few
    // lines further on.
    for (TCollapsibleGroup* g : window->sideBar()->groups())
        g->setOpen(true);
    // Only buttons, line edits, spin boxes and combo boxes are checked; labels and containers are
    // skipped.
    for (QWidget* w : window->sideBar()->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w)
            && !qobject_cast<QComboBox*>(w))
            continue;
        // Spin boxes and editable combo boxes own an inner line edit, which is named through its
        // parent and is skipped here.
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;  // the spin box's own editor
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        // A name made only of whitespace fails too; the widget's class name is printed so the
        // failing control can be found.
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << w->metaObject()->className();
    }
    TCollapsibleGroup* analysis = window->sideBar()->group(QStringLiteral("Анализ базы ВЛ"));
    EXPECT_TRUE(analysis->isHidden());
    // The side bar's menu lists every group; choosing a hidden one shows it.
    QTimer::singleShot(0, [] {
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Анализ базы ВЛ"))
                a->trigger();
        menu->close();
    });
    // A keyboard-reason context menu event at (10,10) inside the side bar, given with its matching
    // global position.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10), window->sideBar()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(window->sideBar(), &event);
    EXPECT_FALSE(analysis->isHidden());
    // Showing a group from the menu also opens it.
    EXPECT_TRUE(analysis->isOpen());
}

TEST_F(MainWindowTest, LogPaneEmptiesOnDoubleClick)
{
    open();
    // A driver log line goes straight into the log pane as plain text.
    window->OnDriverLog(TFdObj::FdFaceDriver, QStringLiteral("строка"));
    EXPECT_EQ(window->logPane()->toPlainText(), QStringLiteral("строка"));
    // The click goes to the viewport because a `QPlainTextEdit` receives its mouse events there.
    QTest::mouseDClick(window->logPane()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(window->logPane()->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, ListModelKeepsItsContract)
{
    open();
    // In Fatal mode the tester aborts on the first broken model rule, and it watches every row
    // insertion and data change until the end of the test.
    QAbstractItemModelTester tester(window->terminalList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    addRow(QStringLiteral("10.0.0.5"));
    addRow(QStringLiteral("10.0.0.6"));
    TDriverInfo refresh;
    refresh.ip = QStringLiteral("10.0.0.5");
    refresh.version = QStringLiteral("V2");
    refresh.contrname = QStringLiteral("Вход");
    // A row whose IP is already listed is updated in place, so the count below stays at 2.
    list().PutTerminalRow(refresh);
    refresh.contrname.clear();
    refresh.info = QStringLiteral("Обновлено");
    list().PutTerminalRow(refresh);  // an empty value leaves its cell alone
    EXPECT_EQ(list().terminalCount(), 2);
    // The name written by the first update survives the second update, which carried an empty
    // name.
    EXPECT_EQ(cell(0, list().GridCols().contrname), QStringLiteral("Вход"));
    EXPECT_EQ(cell(0, list().GridCols().version), QStringLiteral("V2"));
    EXPECT_EQ(state(0), QStringLiteral("Обновлено"));
    // New rows start unticked.
    EXPECT_FALSE(list().isTicked(0));
    window->SelectAllClick();
    // Ticked rows are reported by index in ascending order.
    EXPECT_EQ(list().tickedRows(), (QList<int>{0, 1}));
    window->UnselectAllClick();
    EXPECT_TRUE(list().tickedRows().isEmpty());
    // Column widths follow their contents, padded, after every change of a row.
    QTableView* view = window->terminalView();
    const int version = list().GridCols().version;
    const QString longText = QStringLiteral("Версия прошивки очень длинная 1.2.3.4.5");
    refresh.version = longText;
    list().PutTerminalRow(refresh);
    // After the row changes, the version column must be at least as wide as the long text plus 5
    // px of padding.
    EXPECT_GE(view->columnWidth(version), view->fontMetrics().horizontalAdvance(longText) + 5);
}

// ---------------------------------------------------------------------------------------
// Adding terminals.

TEST_F(MainWindowTest, AddByAddressListsTheTerminalOnceAndDeletesItsRecords)
{
    // Starts one simulated terminal; a null farm means the simulators could not start, and the
    // test stops.
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    TerminalSim& sim = *farm->terminals()[0];
    // Once attached, the log records each request path and its parameters that reach the
    // simulator.
    CommandLog log;
    log.attach(sim);
    open();
    // The clock is pinned after `open()`, so only the texts written during the add carry the fixed
    // stamp.
    FixedClock clock;

    // Each scripted answer is used by the next query dialog: `true` accepts it, and the text is
    // what the user typed.
    dialogs->queryAnswers << ScriptedDialogs::Answer{true, sim.address()};
    window->AddByIpClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(dialogs->queries, QStringList{QStringLiteral("Поиск по IP|IP адрес|10.0.0.150")});
    ASSERT_EQ(list().terminalCount(), 1);
    EXPECT_EQ(cell(0, list().GridCols().ip), sim.address());
    EXPECT_EQ(cell(0, list().GridCols().version), QStringLiteral("VL-Sim 1.0"));
    EXPECT_EQ(state(0), QStringLiteral("Обновлено ") + clock.stamp());
    // Adding a terminal sends exactly one `/newDeleteRecords` to it.
    EXPECT_EQ(log.count(QStringLiteral("/newDeleteRecords")), 1);
    EXPECT_EQ(window->findIp(), sim.address());
    EXPECT_EQ(window->client().DrviverIp(), sim.address());  // the terminal addressed last

    // The same address again: one row, refreshed; the dialog starts from the last address.
    dialogs->queryAnswers << ScriptedDialogs::Answer{true, sim.address()};
    window->AddByIpClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(list().terminalCount(), 1);
    // The second query's initial text is the address entered last time.
    EXPECT_TRUE(dialogs->queries.last().endsWith(sim.address()));
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(MainWindowTest, AddByAddressRefusesWrongFormsAndSilentTerminals)
{
    open(500);
    // Leading zero, an octet above 255, a port suffix, the all-zero address, an empty octet and
    // empty input are each rejected.
    for (const char* wrong : {"010.0.0.1", "1.2.3.256", "10.0.0.5:8090", "0.0.0.0", "1..2.3", ""}) {
        dialogs->queryAnswers << ScriptedDialogs::Answer{true, QString::fromUtf8(wrong)};
        window->AddByIpClick();
        // `takeLast` removes the error box it checks, so each pass sees only the error raised by
        // its own input.
        EXPECT_EQ(dialogs->errors.takeLast(), QStringLiteral("Неправильный формат IP адреса")) << wrong;
        EXPECT_TRUE(window->findIp().isEmpty()) << wrong;
    }
    // None of the rejected inputs started a run.
    EXPECT_FALSE(window->isRunning());
    // The next dialog starts again from the example address.
    window->AddByIpClick();  // cancelled: nothing happens
    EXPECT_TRUE(dialogs->queries.last().endsWith(QStringLiteral("|10.0.0.150")));

    // Nobody answers at this address: no row, only the client's line in the log pane.
    dialogs->queryAnswers << ScriptedDialogs::Answer{true, QStringLiteral("127.254.254.254")};
    window->AddByIpClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(list().terminalCount(), 0);
    EXPECT_FALSE(window->logPane()->toPlainText().isEmpty());
    // A terminal that does not answer is reported only in the log pane, never in an error box.
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

// An answer the device record cannot take fails that terminal only: no row, a log line, and
// the window runs on (the exception used to end the worker thread and the program with it).
TEST_F(MainWindowTest, AnswerThatIsNoRecordFailsTheTerminalOnly)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    SimFaults odd;
    // Status 200 with a `data` field that is a string rather than an object, so the answer cannot
    // be read as a device record.
    odd.status = 200;
    odd.body = QStringLiteral(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true,"data":"busy"})");
    farm->terminals()[0]->setFaults(odd);
    open();
    dialogs->queryAnswers << ScriptedDialogs::Answer{true, farm->terminals()[0]->address()};
    window->AddByIpClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(list().terminalCount(), 0);
    // The log pane carries the parse error's text; the full pane is printed if the check fails.
    EXPECT_TRUE(window->logPane()->toPlainText().contains(QStringLiteral("not a valid Object")))
        << window->logPane()->toPlainText().toStdString();
}

TEST_F(MainWindowTest, AddFromServerKeepsAccessPointNamesOnLaterRefresh)
{
    auto farm = startTerminalsOn8090(2);
    ASSERT_TRUE(farm);
    QStringList addresses;
    CommandLog logs[2];
    for (int i = 0; i < 2; ++i) {
        addresses << farm->terminals()[size_t(i)]->address();
        logs[i].attach(*farm->terminals()[size_t(i)]);
    }
    AcsSim::Options acsOptions;
    acsOptions.login = QStringLiteral("admin");
    acsOptions.password = QStringLiteral("secret");
    // The simulated server accepts only this login and password; the wrong password later in the
    // test relies on that.
    AcsSim acs(acsOptions);
    ASSERT_TRUE(acs.start());
    // The server's model lists the two simulated terminals by address.
    acs.setModel(AcsSim::modelForTerminals(addresses));
    open();
    // The server field takes host and port together, as given by `hostPort()`.
    window->searchPanel()->server->setText(acs.hostPort());
    window->searchPanel()->serverPass->setText(QStringLiteral("secret"));
    window->AddFromServerClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(list().terminalCount(), 2);
    QStringList names;
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, list().GridCols().ip), addresses[r]);
        names << cell(r, list().GridCols().contrname);
        EXPECT_FALSE(names.last().isEmpty());
        // Each terminal added from the server receives one `/newDeleteRecords`, just as when it is
        // added by address.
        EXPECT_EQ(logs[r].count(QStringLiteral("/newDeleteRecords")), 1);
    }
    window->SelectAllClick();
    // This refresh reads the terminals again; the names taken from the server must not be blanked
    // by it.
    window->InfoClick();
    ASSERT_TRUE(waitIdle());
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(cell(r, list().GridCols().contrname), names[r]);

    // A wrong password: one error box, the list as it was.
    window->searchPanel()->serverPass->setText(QStringLiteral("wrong"));
    window->AddFromServerClick();
    ASSERT_TRUE(waitIdle());
    // A failed login yields exactly one error box and leaves the existing rows unchanged.
    EXPECT_EQ(dialogs->errors, QStringList{QStringLiteral("Ошибка подключения к серверу ВЛ")});
    EXPECT_EQ(list().terminalCount(), 2);
}

// ---------------------------------------------------------------------------------------
// Runs over the ticked rows.

TEST_F(MainWindowTest, InfoAndDoubleClickRefreshTickedRows)
{
    auto farm = startTerminalsOn8090(2);
    ASSERT_TRUE(farm);
    open();
    FixedClock clock;
    addRow(farm->terminals()[0]->address());
    addRow(farm->terminals()[1]->address());
    // Refresh with nothing ticked shows the no-terminal box and leaves the state cells empty.
    window->InfoClick();
    EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal});
    EXPECT_TRUE(state(0).isEmpty());

    // A double click ticks its row and refreshes every ticked row.
    QTableView* view = window->terminalView();
    const QRect rect = view->visualRect(list().index(1, list().GridCols().version));
    // The single click comes first and the double click follows on the same cell of row 1; row 0
    // must stay unticked.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(list().isTicked(1));
    EXPECT_FALSE(list().isTicked(0));
    EXPECT_EQ(state(1), QStringLiteral("Обновлено ") + clock.stamp());
    // A refresh fills the device key cell from the terminal's answer.
    EXPECT_EQ(cell(1, list().GridCols().deviceKey).isEmpty(), false);
    EXPECT_TRUE(state(0).isEmpty());
}

TEST_F(MainWindowTest, KeyboardTicksAndRefreshesTheCurrentRow)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    open();
    addRow(farm->terminals()[0]->address());
    QTableView* view = window->terminalView();
    view->setFocus();
    view->setCurrentIndex(list().index(0, list().GridCols().ip));
    // Space toggles the tick of the current row; the second press unticks it.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(list().isTicked(0));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(list().isTicked(0));
    QTest::keyClick(view, Qt::Key_Return);  // as the double click: tick, then refresh
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(list().isTicked(0));
    EXPECT_TRUE(state(0).startsWith(QStringLiteral("Обновлено ")));
    // Every toolbar command has a key of its own.
    for (QAction* a : window->findChild<QToolBar*>()->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->shortcut().isEmpty()) << a->text().toStdString();
        }
    }
}

TEST_F(MainWindowTest, BusyServerPortIsALogLineNotAFailedStart)
{
    // Listening on port 0 takes a free port chosen by the system and keeps it held, so the
    // window's own server cannot bind to it.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    TForm1Options o = options();
    o.serverPort = holder.serverPort();
    // Built directly instead of through `open()` so that the changed options, with the occupied
    // port, reach the window.
    window = std::make_unique<TForm1>(o);
    window->show();
    // Waits up to 5 s for the first log line, which must name the occupied port.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->logPane()->toPlainText().isEmpty(); }, 5000));
    EXPECT_TRUE(window->logPane()->toPlainText().contains(QString::number(holder.serverPort())))
        << window->logPane()->toPlainText().toStdString();
    // A busy port is reported in the log only, with no error box.
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(MainWindowTest, RestartShowsEachTerminalsResultAndMovesTheProgress)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    open(1000);
    // One at a time, so the progress values below come in a fixed order.
    window->parallelField()->setValue(1);
    FixedClock clock;
    addRow(farm->terminals()[0]->address());
    // No listener on this port, so a restart of this row fails and its state becomes an error.
    addRow(QStringLiteral("127.0.0.1:") + QString::number(unusedPort()));  // switched off
    window->SelectAllClick();
    // Records each `progressChanged` emission; its two arguments are done and total.
    QSignalSpy progress(window.get(), &TForm1::progressChanged);
    window->RestartClick();
    // `RestartClick` returns with the run still going, so the results are read only after
    // `waitIdle`.
    EXPECT_TRUE(window->isRunning());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state(0), QStringLiteral("Перезагружен ") + clock.stamp());
    EXPECT_EQ(state(1), QStringLiteral("Ошибка ") + clock.stamp());
    // The simulator counted exactly one restart request.
    EXPECT_EQ(stateOf(*farm->terminals()[0])["restarts"], 1);
    QList<QPair<int, int>> seen;
    // Consecutive repeats are dropped so that only changes of the (done, total) pair are compared.
    for (const auto& args : progress)
        if (seen.isEmpty() || seen.last() != qMakePair(args[0].toInt(), args[1].toInt()))
            seen << qMakePair(args[0].toInt(), args[1].toInt());
    // (0,2) at the start, (1,2) after the first row, then a reset to (0,0); no (2,2) step is
    // emitted.
    EXPECT_EQ(seen, (QList<QPair<int, int>>{{0, 2}, {1, 2}, {0, 0}}));
    EXPECT_FALSE(window->logPane()->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, ClearWithNothingTickedAsksOnceAndSendsNothing)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    CommandLog log;
    log.attach(*farm->terminals()[0]);
    open();
    addRow(farm->terminals()[0]->address());
    window->ClearClick();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal});
    // Nothing reached the terminal: the check on ticked rows comes before any request is sent.
    EXPECT_TRUE(log.paths().isEmpty());
}

TEST_F(MainWindowTest, ClearWithAKeyDeletesThatPersonThenRecordsThenRefreshes)
{
    auto farm = startTerminalsOn8090(2);
    ASSERT_TRUE(farm);
    CommandLog logs[2];
    for (int i = 0; i < 2; ++i) {
        TerminalSim& sim = *farm->terminals()[size_t(i)];
        // The persons are added before the log is attached, so only the requests sent by Clear are
        // recorded.
        addPerson(sim, QStringLiteral("1234"));
        addPerson(sim, QStringLiteral("77"));
        logs[i].attach(sim);
    }
    open();
    addRow(farm->terminals()[0]->address());
    addRow(farm->terminals()[1]->address());
    window->SelectAllClick();
    // With a key entered, Clear removes only the person with that ID instead of all persons.
    window->servicePanel()->key->setText(QStringLiteral("1234"));
    ASSERT_EQ(personIds(*farm->terminals()[0]), (QStringList{"1234", "77"}));
    window->ClearClick();
    ASSERT_TRUE(waitIdle());
    for (int i = 0; i < 2; ++i) {
        // The person is deleted first, then the records, then the information is read back to
        // refresh the row.
        EXPECT_EQ(logs[i].paths(), (QStringList{"/person/delete", "/newDeleteRecords", "/device/information"}));
        // The delete request carries the terminal password first and the person's ID second.
        EXPECT_EQ(logs[i].commands()[0].second, (QStringList{"pass=58061937", "id=1234"}));
        EXPECT_EQ(personIds(*farm->terminals()[size_t(i)]), QStringList{QStringLiteral("77")});
        EXPECT_TRUE(state(i).startsWith(QStringLiteral("Обновлено ")));
        // The person count drops from 2 to 1 once the row is refreshed.
        EXPECT_EQ(cell(i, list().GridCols().personCount), QStringLiteral("1"));
    }
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(MainWindowTest, ResetSendsDefaultRecordsAndLeavesTheClientHoldingThem)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    CommandLog log;
    log.attach(*farm->terminals()[0]);
    open();
    addRow(farm->terminals()[0]->address());
    window->SelectAllClick();
    // The reference is kept across the run so the check after it sees what the client holds then.
    TAnsw_DeviceConfig& config = window->client().Config();  // held across the run
    // Non-default values in both configs make the reset visible when they are compared with fresh
    // defaults.
    config.SetDisplayModStrangerContent(QStringLiteral("Changed"));
    window->client().TempConfig().SetErrorTemperature(QStringLiteral("39.9"));
    window->ResetConfigClick();
    ASSERT_TRUE(waitIdle());
    // Reset sends exactly two requests: the device config, then the temperature config.
    EXPECT_EQ(log.paths(), (QStringList{"/setConfig", "/setTemperatureConfig"}));
    // The second parameter of the first request is the default-constructed config serialized as
    // JSON.
    EXPECT_EQ(log.commands()[0].second.value(1), QStringLiteral("config=") + TAnsw_DeviceConfig().AsJson());
    EXPECT_EQ(config.AsJson(), TAnsw_DeviceConfig().AsJson());
    EXPECT_EQ(window->client().TempConfig().AsJson(), TAnsw_TempConfig().AsJson());
    // The row's state is the text of the last step, the temperature setting.
    EXPECT_TRUE(state(0).startsWith(QStringLiteral("Настр. темп. ")));
    // The clear-config flag is off once the run has ended.
    EXPECT_FALSE(window->confClear());

    // Nothing ticked: one box, and the flag does not linger into the next run.
    window->UnselectAllClick();
    window->ResetConfigClick();
    EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal});
    EXPECT_FALSE(window->confClear());
}

TEST_F(MainWindowTest, PasswordForAllWorksOnEveryRowAndTheFieldFollows)
{
    open();
    window->networkPanel()->newPass->setText(QStringLiteral("1111"));
    // With nothing ticked the error box appears, yet the terminal password field still takes the
    // new password.
    window->SetPassForAllClick();
    EXPECT_EQ(dialogs->errors, QStringList{kNoTerminal});
    EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("1111"));

    auto farm = startTerminalsOn8090(2);
    ASSERT_TRUE(farm);
    // Restores the password the simulators start with, so the run that follows can sign in to
    // them.
    window->searchPanel()->termPass->setText(QStringLiteral("58061937"));
    addRow(farm->terminals()[0]->address());
    addRow(farm->terminals()[1]->address());  // neither ticked
    window->networkPanel()->newPass->setText(QStringLiteral("2222"));
    window->SetPassForAllClick();
    ASSERT_TRUE(waitIdle());
    // Both simulators get the new password although no row is ticked: this command works on every
    // row.
    for (auto& sim : farm->terminals())
        EXPECT_EQ(sim->password(), QStringLiteral("2222"));
    EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("2222"));
    // The state text begins with the password-change prefix followed by the time.
    EXPECT_TRUE(state(1).startsWith(QStringLiteral("Смена пароля ")));
}

TEST_F(MainWindowTest, NetworkChangeAsksAndMovesTheCurrentRow)
{
    auto farm = startTerminalsOn8090(1);
    ASSERT_TRUE(farm);
    CommandLog log;
    log.attach(*farm->terminals()[0]);
    open();
    const QString address = farm->terminals()[0]->address();
    addRow(address);
    // Changing the network settings needs a current row; without one, no confirmation is asked and
    // nothing is sent.
    window->SetNetClick();  // no current row: nothing
    EXPECT_TRUE(dialogs->confirms.isEmpty());

    // Row 0 becomes current without being ticked; the network change follows the current row, not
    // the ticks.
    window->terminalView()->setCurrentIndex(list().index(0, 1));
    // Declining the confirmation sends nothing and starts no run.
    dialogs->confirmAnswers << false;
    window->SetNetClick();
    EXPECT_EQ(dialogs->confirms, QStringList{QStringLiteral("Изменить сетевые настройки терминала ") + address + QStringLiteral(" ?")});
    EXPECT_FALSE(window->isRunning());
    EXPECT_TRUE(log.paths().isEmpty());

    window->networkPanel()->newIp->setText(QStringLiteral("10.1.2.3"));
    dialogs->confirmAnswers << true;
    window->SetNetClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(log.paths(), QStringList{QStringLiteral("/setNetInfo")});
    // DHCP mode 2, then the network panel's address, gateway and mask; DNS takes the same value as
    // the gateway field.
    EXPECT_EQ(log.commands()[0].second, (QStringList{"pass=58061937", "isDHCPMod=2", "ip=10.1.2.3", "gateway=10.0.0.1",
                                                     "subnetMask=255.255.255.0", "DNS=10.0.0.1"}));
    // The row's IP cell moves to the new address, and its state cell stays empty.
    EXPECT_EQ(cell(0, list().GridCols().ip), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(state(0).isEmpty());
}

// ---------------------------------------------------------------------------------------
// Responsiveness, stop and the parallel run.

TEST_F(MainWindowTest, WindowStaysResponsiveWhileTerminalsHangAndStopEndsTheRun)
{
    auto farm = startTerminalsOn8090(3);
    ASSERT_TRUE(farm);
    for (auto& sim : farm->terminals()) {
        SimFaults hang;
        hang.hang = true;
        // Every terminal holds its answer, so a request stays in flight until its time-out.
        sim->setFaults(hang);
    }
    open(4000);
    // One at a time, so that only the first row is in flight when Stop arrives.
    window->parallelField()->setValue(1);
    for (auto& sim : farm->terminals())
        addRow(sim->address());
    window->SelectAllClick();
    window->ClearClick();
    ASSERT_TRUE(window->isRunning());
    // During a run the commands and the add buttons are disabled, and only Stop is enabled.
    EXPECT_FALSE(window->action(QStringLiteral("Информ"))->isEnabled());
    EXPECT_FALSE(window->searchPanel()->addByIp->isEnabled());
    EXPECT_TRUE(window->action(QStringLiteral("Стоп"))->isEnabled());

    // The event loop runs on while the first terminal holds its answer.
    bool ticked = false;
    // The timer fires only if the event loop keeps turning while the first terminal hangs.
    QTimer::singleShot(100, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 1000));
    EXPECT_TRUE(window->isRunning());

    window->StopClick();
    // The longer wait leaves time for the request in flight to end by its time-out.
    ASSERT_TRUE(waitIdle(10000));
    // The row in flight ends by its time-out; rows not begun keep their cells; the chain stops.
    EXPECT_EQ(state(0), QStringLiteral("Не найден"));
    EXPECT_TRUE(state(1).isEmpty());
    EXPECT_TRUE(state(2).isEmpty());
    EXPECT_TRUE(window->action(QStringLiteral("Информ"))->isEnabled());
    EXPECT_FALSE(window->action(QStringLiteral("Стоп"))->isEnabled());
    // After Stop the progress field is reset to zero of zero.
    EXPECT_EQ(window->progressField()->text(), QStringLiteral("0% (0 из 0)"));
    // The rows that were not begun sent no request at all to their terminals.
    EXPECT_EQ(stateOf(*farm->terminals()[1])["commands"].get<int>(), 0);
    EXPECT_EQ(stateOf(*farm->terminals()[2])["commands"].get<int>(), 0);
}

TEST_F(MainWindowTest, ParallelRunGivesTheCellsAndRequestsOfTheSequentialRun)
{
    auto farm = startTerminalsOn8090(6);
    ASSERT_TRUE(farm);
    std::vector<std::unique_ptr<CommandLog>> logs;
    for (auto& sim : farm->terminals()) {
        // One person per terminal, added before the logs are attached, so that Clear has something
        // to delete.
        addPerson(*sim, QStringLiteral("5"));
        logs.push_back(std::make_unique<CommandLog>());
        logs.back()->attach(*sim);
    }
    SimFaults slow;
    slow.delayMs = 150;
    farm->terminals()[0]->setFaults(slow);  // the first row answers last
    open();
    FixedClock clock;
    for (auto& sim : farm->terminals())
        addRow(sim->address());
    // A seventh row with nothing listening, so failed rows are compared as well.
    addRow(QStringLiteral("127.0.0.1:") + QString::number(unusedPort()));
    window->SelectAllClick();
    // Row 2 is left out of both runs; its log must stay empty.
    list().setTicked(2, false);

    // Runs Clear and then Restart with the given parallel count, then snapshots every cell from
    // column 2 onward together with each terminal's logged requests.
    const auto runAll = [&](int parallel) {
        window->parallelField()->setValue(parallel);
        window->ClearClick();
        EXPECT_TRUE(waitIdle());
        window->RestartClick();
        EXPECT_TRUE(waitIdle());
        QList<QStringList> cells;
        for (int r = 0; r < list().terminalCount(); ++r) {
            QStringList row;
            // Columns 0 and 1 are the tick and the IP; the comparison starts after them.
            for (int c = 2; c < list().columnCount(); ++c)
                row << cell(r, c);
            cells << row;
        }
        QList<QList<std::pair<QString, QStringList>>> requests;
        for (auto& log : logs)
            requests << log->commands();
        return std::make_pair(cells, requests);
    };
    const auto sequential = runAll(1);
    // Fresh logs, attached in the same order, so that the second run's requests are compared on
    // their own.
    for (auto& log : logs)
        log = std::make_unique<CommandLog>();
    for (size_t i = 0; i < logs.size(); ++i)
        logs[i]->attach(*farm->terminals()[i]);
    // Eight is more than the seven rows, so the parallel run can cover every ticked row at once.
    const auto parallel = runAll(8);
    // Same cells and same per-terminal requests in the same order as the sequential run, although
    // the first row answers last.
    EXPECT_EQ(parallel.first, sequential.first);
    EXPECT_EQ(parallel.second, sequential.second);
    EXPECT_TRUE(parallel.second[2].isEmpty());  // the unticked row got nothing
    // The window's client ends at the last row worked on.
    EXPECT_EQ(window->client().DrviverIp(), QStringLiteral("127.0.0.1"));
}

}  // namespace
