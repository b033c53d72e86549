/*
 * The main window of the terminal configurator. It lays out a side bar of setting panels, a
 * command toolbar, the terminal list and a log pane, and it loads the stored settings on creation
 * and saves them on close. Every command that talks to terminals becomes a run on TRowRunner. A
 * run gets its targets, a per-row action, a callback for each row's result and a continuation for
 * the end. The runner's busyChanged signal drives setBusy, which locks the commands while a run
 * goes, and jobEnded copies the last run's client state back into VlFace. A server discovery runs
 * on its own thread and posts its answer back to the window's thread.
 */
#include "MainWindow.h"

#include "Conf.h"
#include "DateTimeText.h"
#include "Enrolment.h"
#include "Defaults.h"
#include "Discovery.h"
#include "IPFunctionLib.h"
#include "ListMenu.h"
#include "NetworkPanel.h"
#include "PlainText.h"
#include "Platform.h"
#include "RecognitionPanel.h"
#include "SearchPanel.h"
#include "ServerCfg.h"
#include "ServicePanels.h"
#include "SideBar.h"
#include "TemperaturePanel.h"
#include "TerminalListModel.h"
#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace {

// The error runRows shows when neither a ticked row nor any row exists to run on.
const QString kNoTerminal = QStringLiteral("Не выбран ни один терминал");
// The key under which the parallel spin box's value is kept in the window's own preferences
// between sessions.
const QString kParallelKey = QStringLiteral("batch/parallelTerminals");

// Both the side bar and the status bar's progress bar get this fixed width.
constexpr int kSideBarWidth = 289;
// Pixels added to each column after resizeColumnsToContents, so that text does not touch the
// column edge.
constexpr int kColumnPadding = 5;

// The clock shows the workstation's long time without a zone name.
QString clockText() { return longTimeText(QTime::currentTime()); }

}  // namespace

// Empty or non-positive options are replaced by defaults before anything uses them. buildLayout
// must run before FormCreate, because FormCreate fills the model and panels that buildLayout
// creates.
TForm1::TForm1(TForm1Options options, QWidget* parent) : QMainWindow(parent), m_options(std::move(options))
{
    if (m_options.appDataFolder.isEmpty())
        m_options.appDataFolder = platform::commonAppDataFolder();
    if (m_options.timeoutMs <= 0)
        m_options.timeoutMs = vldefaults::terminalTimeoutMs;
    // Dialogs passed in through the options are used as they are; otherwise the window makes its
    // own Qt dialogs.
    m_dialogs = m_options.dialogs ? m_options.dialogs : std::make_shared<TQtDialogs>(this);
    setWindowTitle(QStringLiteral("VorlaneFaceConfig ver. 8.3"));
    m_runner = new TRowRunner(this);
    connect(m_runner, &TRowRunner::busyChanged, this, &TForm1::setBusy);
    connect(m_runner, &TRowRunner::progress, this, &TForm1::ShowProgress);
    // The runner's log lines reach the pane as if the face driver had written them.
    connect(m_runner, &TRowRunner::logLine, this, [this](const QString& line) { OnDriverLog(TFdObj::FdFaceDriver, line); });
    connect(m_runner, &TRowRunner::jobEnded, this, &TForm1::jobEnded);
    buildLayout();
    FormCreate();
}

// FormClose runs here only when no close event ran it before, so it never runs twice.
TForm1::~TForm1()
{
    if (!m_closed)
        FormClose();
    // The discovery thread must be joined, because destroying a joinable std::thread terminates
    // the program.
    if (m_discovery.joinable())
        m_discovery.join();
}

// --- Creation and close ---

void TForm1::FormCreate()
{
    m_model->GridName();
    resizeColumns();
    // The window's own client, with the chosen time-out. Runs copy its state in clientState and
    // write it back in jobEnded.
    VlFace = std::make_unique<TVlFaceDriver>(m_options.timeoutMs);
    VlFace->SetOnLog([this](TFdObj o, const QString& m) { OnDriverLog(o, m); });
    // A busy port is reported here; the window runs on without the server listening.
    TVlFaceDriverHttpServer::Options serverOptions;
    serverOptions.port = m_options.serverPort;
    // The server's log callback posts each message with a queued call, so the pane is only touched
    // from the window's event loop. The QPointer drops messages that arrive after the window is
    // destroyed.
    QPointer<TForm1> self(this);
    VlFaceServ = std::make_unique<TVlFaceDriverHttpServer>(serverOptions, [self](TFdObj o, const QString& m) {
        QMetaObject::invokeMethod(
            self.data(), [self, o, m] { if (self) self->OnDriverLog(o, m); }, Qt::QueuedConnection);
    });
    // These starting values are set before LoadSettings runs.
    m_recognition->identScore->setValue(80);
    m_recognition->identDist->setCurrentIndex(0);
    m_recognition->wiegandType->setCurrentIndex(1);
    m_recognition->displayFormat->setCurrentIndex(1);
    LoadSettings();
    // The reset-configuration flag starts cleared. ResetConfigClick sets it, and the end of every
    // job clears it again.
    FconfClear = false;

    // The stored count of terminals per run, or the default when none is stored yet.
    m_parallel->setValue(preferences()->value(kParallelKey, vldefaults::parallelTerminals).toInt());
}

// m_closed is set first, so that the destructor and closeEvent do not repeat the close. A pending
// discovery reply also checks it and then does nothing.
void TForm1::FormClose()
{
    m_closed = true;
    if (m_runner->isBusy())
        hide();  // requests in flight end by their own time-out; the window is gone meanwhile
    m_runner->shutdown();
    VlFace.reset();
    VlFaceServ.reset();
    // This is written before SaveSettings, which may show an error dialog.
    preferences()->setValue(kParallelKey, m_parallel->value());
    SaveSettings();
}

// Each call opens a new QSettings. QSettings writes its changes out when it is destroyed, which
// happens when the returned pointer goes out of scope.
std::unique_ptr<QSettings> TForm1::preferences() const
{
    // The window's own preferences, per user, apart from the shared settings file.
    if (m_options.preferencesFile.isEmpty())
        return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Vorlane"), QStringLiteral("VorlaneFaceConfig"));
    // With a file given, the preferences live in that INI file instead of the per-user store.
    return std::make_unique<QSettings>(m_options.preferencesFile, QSettings::IniFormat);
}

// The close event runs FormClose once, then lets the window close.
void TForm1::closeEvent(QCloseEvent* event)
{
    if (!m_closed)
        FormClose();
    event->accept();
}

// A fresh TConf with the default terminal password and the panels' own defaults come first. A
// missing or failed load then leaves these in place.
void TForm1::LoadSettings()
{
    FConf = std::make_unique<TConf>();
    FConf->SetTermPass(TConf::DefaultTermPass());
    m_recognition->setDefaults();
    m_temperature->setDefaults();
    try {
        // FolderCreated means there was no settings folder yet. Nothing is read, and findip and
        // the panels stay as they are.
        if (loadConf(m_options.appDataFolder, *FConf) == TConfLoad::FolderCreated)
            return;  // a first run: the controls keep their defaults
    } catch (const std::exception& e) {
        // The window opens with the defaults; the user learns why.
        FConf = std::make_unique<TConf>();
        FConf->SetTermPass(TConf::DefaultTermPass());
        m_dialogs->ErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    // The last address searched by IP is restored from the configuration's Path.
    findip = FConf->Path();
    m_search->loadFrom(*FConf);
    m_recognition->loadFrom(*FConf);
    m_temperature->loadFrom(*FConf);
}

// The panels write into FConf first, and then the whole configuration is saved. A failure is shown
// rather than thrown: this runs from FormClose, which the destructor may call, and an exception
// leaving a destructor terminates the program.
void TForm1::SaveSettings()
{
    m_search->saveTo(*FConf);
    m_recognition->saveTo(*FConf);
    m_temperature->saveTo(*FConf);
    FConf->SetPath(findip);
    try {
        saveConf(m_options.appDataFolder, *FConf);
    } catch (const std::exception& e) {
        m_dialogs->ErrorMessage(QString::fromUtf8(e.what()));
    }
}

// --- Layout ---

void TForm1::buildLayout()
{
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // buildSideBar creates m_sideBar; it must exist before it is added here.
    buildSideBar();
    row->addWidget(m_sideBar);

    m_splitter = new QSplitter(Qt::Vertical, central);
    m_splitter->setHandleWidth(7);
    m_splitter->setChildrenCollapsible(false);
    auto* upper = new QWidget(m_splitter);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    // buildToolbar also creates m_retryPhotos, which the log pane's menu below uses.
    buildToolbar(upper);
    upperLayout->addWidget(m_toolbar);

    // The model is parented to the window, so it outlives the view's use of it.
    m_model = new TTerminalListModel(this);
    m_view = new QTableView(upper);
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row at a time and no editing in place: rows are ticked and acted on, never edited.
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    // Each row is the font's height plus 8 pixels.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 8);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->setAccessibleName(QStringLiteral("Список терминалов"));
    // The window filters the list's key presses for Space and Enter; see eventFilter.
    m_view->installEventFilter(this);
    upperLayout->addWidget(m_view, 1);
    connect(m_view, &QTableView::doubleClicked, this, &TForm1::GridDblClick);
    // The list's context menu gets the window as its host, and the same view.
    m_listMenu = new TListMenu(*this, m_view, this);
    // Column widths follow their contents after every change of a row.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TForm1::resizeColumns);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TForm1::resizeColumns);

    m_log = new QPlainTextEdit(m_splitter);
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setAccessibleName(QStringLiteral("Журнал"));
    m_log->setAccessibleDescription(QStringLiteral("Двойной щелчок очищает журнал"));
    // Double clicks arrive at the viewport of a QPlainTextEdit, not at the widget itself, so the
    // filter goes on the viewport.
    m_log->viewport()->installEventFilter(this);
    m_log->setContextMenuPolicy(Qt::CustomContextMenu);
    // The log's own menu is the standard text menu plus the retry command. The unique_ptr deletes
    // the menu after exec returns, while m_retryPhotos stays owned by the window.
    connect(m_log, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(m_log->createStandardContextMenu());
        menu->addSeparator();
        menu->addAction(m_retryPhotos);
        menu->exec(m_log->mapToGlobal(at));
    });
    m_splitter->addWidget(upper);
    m_splitter->addWidget(m_log);
    // The log pane keeps its height; a resize goes to the list.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    row->addWidget(m_splitter, 1);
    setCentralWidget(central);

    // The bar shows a percentage and "done of total" text, set in updateProgressText.
    m_progress = new QProgressBar(this);
    m_progress->setFixedWidth(kSideBarWidth);
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setAccessibleName(QStringLiteral("Ход выполнения"));
    statusBar()->addWidget(m_progress);
    // How many terminals a run works on at once; kept with the window's own preferences.
    auto* parallelLabel = new QLabel(QStringLiteral("Терминалов одновременно:"), this);
    m_parallel = new QSpinBox(this);
    // The value decides how many terminals a run works on at once; 1 makes runs go one terminal at
    // a time.
    m_parallel->setRange(1, 64);
    m_parallel->setValue(vldefaults::parallelTerminals);
    parallelLabel->setBuddy(m_parallel);
    m_parallel->setAccessibleName(QStringLiteral("Терминалов одновременно"));
    m_parallel->setToolTip(QStringLiteral("Сколько терминалов обрабатывается одновременно (1 — по очереди)"));
    statusBar()->addWidget(parallelLabel);
    statusBar()->addWidget(m_parallel);
    m_clock = new QLabel(clockText(), this);
    m_clock->setAccessibleName(QStringLiteral("Часы"));
    statusBar()->addPermanentWidget(m_clock);
    // The clock label is refreshed once a second.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] { m_clock->setText(clockText()); });
    tick->start(1000);
    // Puts the bar into its empty state, "0% (0 из 0)", before any run.
    ShowProgress(0, 0);

    // A fixed starting size, centred on the primary screen's available area when there is a
    // primary screen.
    resize(1093, 632);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// The toolbar's buttons get 90% of the toolbar font. pointSizeF is -1 when the font is sized in
// pixels, and then the pixel size is used with a floor of 8. For example, 10pt gives "9.0pt", 13px
// gives 11px, and 8px gives 7, which is raised to 8px.
void TForm1::buildToolbar(QWidget* pane)
{
    m_toolbar = new QToolBar(pane);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(24, 24));
    // Every button fits beside the side bar at the window's starting width.
    const QFont base = m_toolbar->font();
    const QString size = base.pointSizeF() > 0 ? QString::number(base.pointSizeF() * 0.9, 'f', 1) + QStringLiteral("pt")
                                               : QString::number(qMax(8, base.pixelSize() * 9 / 10)) + QStringLiteral("px");
    m_toolbar->setStyleSheet(QStringLiteral("QToolButton { padding: 1px 0px; font-size: %1; }").arg(size));
    m_toolbar->setAccessibleName(QStringLiteral("Панель команд"));
    // Each button shows its shortcut in its tooltip. Those added as commands go into
    // m_commandActions, which setBusy disables while a run goes.
    const auto add = [this](const QString& caption, const char* themeIcon, QStyle::StandardPixmap fallback,
                            const QKeySequence& key, void (TForm1::*slot)(), bool command = true) {
        // The desktop's icon where it has one, the style's own otherwise: never an empty button.
        QAction* a = m_toolbar->addAction(QIcon::fromTheme(QString::fromLatin1(themeIcon), style()->standardIcon(fallback)),
                                          caption);
        a->setShortcut(key);
        a->setToolTip(caption + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
        connect(a, &QAction::triggered, this, slot);
        if (command)
            m_commandActions << a;
        return a;
    };
    add(QStringLiteral("Выбрать все"), "edit-select-all", QStyle::SP_DialogApplyButton, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A),
        &TForm1::SelectAllClick);
    add(QStringLiteral("Отменить выбор"), "edit-clear", QStyle::SP_DialogResetButton, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U),
        &TForm1::UnselectAllClick);
    m_toolbar->addSeparator();
    add(QStringLiteral("Информ"), "dialog-information", QStyle::SP_MessageBoxInformation, QKeySequence(Qt::Key_F5),
        &TForm1::InfoClick);
    add(QStringLiteral("Очистить"), "edit-delete", QStyle::SP_TrashIcon, QKeySequence(Qt::CTRL | Qt::Key_Delete),
        &TForm1::ClearClick);
    add(QStringLiteral("Перезагр."), "system-reboot", QStyle::SP_BrowserReload, QKeySequence(Qt::CTRL | Qt::Key_R),
        &TForm1::RestartClick);
    add(QStringLiteral("Сбросить конф."), "document-revert", QStyle::SP_DialogDiscardButton,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &TForm1::ResetConfigClick);
    add(QStringLiteral("Задать время"), "preferences-system-time", QStyle::SP_FileDialogDetailedView,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), &TForm1::SetTimeClick);
    m_toolbar->addSeparator();
    add(QStringLiteral("Доб. фото из файлов"), "document-open", QStyle::SP_DirOpenIcon, QKeySequence(Qt::CTRL | Qt::Key_O),
        &TForm1::PhotosClick);
    // The second attempt for what the last enrolment could not do: a key, and the log pane's
    // menu, where the report lists the failures.
    m_retryPhotos = new QAction(QStringLiteral("Повторить неудачные"), this);
    m_retryPhotos->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    m_retryPhotos->setShortcutContext(Qt::WindowShortcut);
    m_retryPhotos->setEnabled(false);
    addAction(m_retryPhotos);
    connect(m_retryPhotos, &QAction::triggered, this, &TForm1::RetryFailedPhotosClick);
    m_toolbar->addSeparator();
    // Stop is left out of the commands, so setBusy does the opposite with it: enabled only while a
    // run goes.
    m_stop = add(QStringLiteral("Стоп"), "process-stop", QStyle::SP_BrowserStop, QKeySequence(Qt::Key_Escape),
                 &TForm1::StopClick, false);
    m_stop->setEnabled(false);

}

// Builds the eight panels and adds each one as a group of the side bar. The service and QR groups
// refresh their lists of local addresses each time they open. Each panel is attached to the
// window, and the buttons that start runs are collected in m_commandWidgets so setBusy can lock
// them.
void TForm1::buildSideBar()
{
    m_sideBar = new TSideBar(this);
    m_sideBar->setFixedWidth(kSideBarWidth);
    m_search = new TSearchPanel;
    m_network = new TNetworkPanel;
    m_recognition = new TRecognitionPanel;
    m_temperature = new TTemperaturePanel;
    m_extra = new TExtraPanel;
    m_analysis = new TAnalysisPanel;
    m_service = new TServicePanel;
    m_qr = new TQrPanel;
    m_sideBar->addGroup(QStringLiteral("Поиск терминалов"), m_search, true);
    m_sideBar->addGroup(QStringLiteral("Изм. сетевых настроек и пароля"), m_network, true);
    m_sideBar->addGroup(QStringLiteral("Основные настройки терминала"), m_recognition, false);
    m_sideBar->addGroup(QStringLiteral("Параметры определения темп. и маски"), m_temperature, false);
    m_sideBar->addGroup(QStringLiteral("Дополнительные функции"), m_extra, false);
    m_sideBar->addGroup(QStringLiteral("Анализ базы ВЛ"), m_analysis, false, false);
    TCollapsibleGroup* service = m_sideBar->addGroup(QStringLiteral("Сервисные функции"), m_service, false);
    TCollapsibleGroup* qr = m_sideBar->addGroup(QStringLiteral("Проверка Covid QR-кодов"), m_qr, false, false);
    connect(service, &TCollapsibleGroup::opened, m_service, &TServicePanel::refreshLocalAddresses);
    connect(qr, &TCollapsibleGroup::opened, m_qr, &TQrPanel::refreshLocalAddresses);

    m_recognition->attach(*this);
    m_temperature->attach(*this);
    m_extra->attach(*this);
    m_analysis->attach(*this);
    m_service->attach(*this);
    m_qr->attach(*this);
    connect(m_search->addByIp, &QPushButton::clicked, this, &TForm1::AddByIpClick);
    connect(m_search->addFromServer, &QPushButton::clicked, this, &TForm1::AddFromServerClick);
    connect(m_network->setNet, &QPushButton::clicked, this, &TForm1::SetNetClick);
    connect(m_network->setPassForAll, &QPushButton::clicked, this, &TForm1::SetPassForAllClick);
    m_commandWidgets << m_search->addByIp << m_search->addFromServer << m_network->setNet << m_network->setPassForAll
                     << m_recognition->apply << m_temperature->apply
                     // A run hands the client back the records it started with: a measuring
                     // dialog saved meanwhile would be undone, so it waits like the commands.
                     << m_temperature->extended << m_extra->showAttendance
                     << m_extra->hideAttendance << m_analysis->run << m_service->screenImage << m_service->logo
                     << m_service->upgrade << m_service->upgradeTicked << m_service->findKey << m_service->deleteKey << m_qr->configure;
}

// Finds a toolbar entry by its exact caption. The retry command is not on the toolbar, so it is
// never found here.
QAction* TForm1::action(const QString& caption) const
{
    for (QAction* a : m_toolbar->actions())
        if (a->text() == caption)
            return a;
    return nullptr;
}

const TGridCols& TForm1::GridCols() const { return m_model->GridCols(); }

// Returns -1 when there is no current index or the index lies at or past terminalCount.
int TForm1::currentRow()
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() && current.row() < m_model->terminalCount() ? current.row() : -1;
}

// The first show splits the splitter 70/30 between the list and the log. The height is only final
// once the window is shown. For example, a height of 607 with a 7-pixel handle gives 600, split
// 420 and 180.
void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_firstShow) {
        m_firstShow = false;
        const int total = m_splitter->height() - m_splitter->handleWidth();
        const int upper = total * 70 / 100;
        m_splitter->setSizes({upper, total - upper});
    }
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormConstrainedResize();
}

// A resize only repaints the list's viewport.
void TForm1::FormConstrainedResize() { m_view->viewport()->update(); }

// Columns fit their contents, then each one gets kColumnPadding more. This runs after every change
// or insertion of rows.
void TForm1::resizeColumns()
{
    m_view->resizeColumnsToContents();
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_view->setColumnWidth(c, m_view->columnWidth(c) + kColumnPadding);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on the log clears it and is consumed, so the text edit does not also select a
    // word.
    if (m_log && watched == m_log->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = currentRow();
        // Space ticks the current row, Enter refreshes it: the keyboard's double click.
        if (row >= 0 && key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && !m_busy) {
            m_model->setTicked(row, !m_model->isTicked(row));
            return true;
        }
        // Enter is consumed even during a run; GridDblClick itself then does nothing.
        if (row >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            GridDblClick(m_view->currentIndex());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Log and progress ---

void TForm1::OnDriverLog(TFdObj, const QString& Mes) { m_log->appendPlainText(Mes); }

void TForm1::Memo1DblClick() { m_log->clear(); }

// A negative argument keeps that side's previous value. The enrolment passes -1 as the total to
// move only the done count. Every call re-emits both values through progressChanged.
void TForm1::ShowProgress(int Done, int Total)
{
    if (Total >= 0)
        m_progressTotal = Total;
    if (Done >= 0)
        m_progressDone = Done;
    updateProgressText();
    emit progressChanged(m_progressDone, m_progressTotal);
}

// For example, done 3 of total 12 gives range 0..12, value 3 and "25% (3 из 12)". A total of 0
// gives range 0..1, value 0 and "0% (0 из 0)". The text shows the unclamped done count.
void TForm1::updateProgressText()
{
    // The bar never shows the busy animation Qt gives a range of 0 to 0.
    const int total = std::max(m_progressTotal, 1);
    const int done = std::clamp(m_progressDone, 0, total);
    const int percent = m_progressTotal > 0 ? done * 100 / m_progressTotal : 0;
    m_progress->setRange(0, total);
    m_progress->setValue(m_progressTotal > 0 ? done : 0);
    m_progress->setFormat(QStringLiteral("%1% (%2 из %3)").arg(percent).arg(m_progressDone).arg(m_progressTotal));
}

// --- Runs ---

bool TForm1::isRunning() const { return m_busy; }

// Driven by the runner's busyChanged signal. Commands and command widgets are disabled exactly
// while busy, Stop only while busy.
void TForm1::setBusy(bool busy)
{
    m_busy = busy;
    for (QAction* a : m_commandActions)
        a->setEnabled(!busy);
    for (QWidget* w : m_commandWidgets)
        w->setEnabled(!busy);
    m_stop->setEnabled(busy);
    // Retry is offered only when idle and the last enrolment left failures.
    m_retryPhotos->setEnabled(!busy && !m_failedPhotos.isEmpty());
    // idle is emitted on every change to not busy.
    if (!busy)
        emit idle();
}

// A snapshot of the controls a batch operation reads. RunBatch takes it once, before the run, and
// copies it into the row action.
TBatchInputs TForm1::batchInputs() const
{
    TBatchInputs in;
    in.personKey = m_service->key->text();
    in.screenSaverMinutes = m_recognition->screenSaverMinutes->value();
    in.hideScreenTime = m_recognition->hideScreenTime->isChecked();
    in.blackScreen = m_recognition->blackScreen->isChecked();
    in.maskEnabled = m_temperature->maskDetection->isChecked();
    in.volume = m_recognition->volume->value();
    in.brightness = m_recognition->brightness->value();
    in.newPassword = m_network->newPass->text();
    in.logoFile = FLogoFile;
    in.screenFile = FScreenServerFile;
    in.attendance = AttendanceStatus;
    in.qrServer = m_qr->localAddress->currentText();
    in.confClear = FconfClear;
    return in;
}

// The state each run's clients start from: time-out, the password field, and copies of the window
// client's configurations.
TBatchClientState TForm1::clientState() const
{
    TBatchClientState s;
    s.timeoutMs = m_options.timeoutMs;
    s.pass = m_search->termPass->text();
    s.config = VlFace->Config();
    s.tempConfig = VlFace->TempConfig();
    return s;
}

// A batch operation on the ticked rows, or on every row when AllRows is set. Returns false when
// there was no row, in which case no run started.
bool TForm1::RunBatch(TBatchOp Op, bool AllRows, Then then)
{
    const TBatchInputs inputs = batchInputs();
    return runRows(
        AllRows, [Op, inputs](TVlFaceDriver& client, const QString& ip) { return runBatchOp(Op, client, ip, inputs); },
        std::move(then));
}

bool TForm1::RunOnRows(RowAction action, Then then) { return runRows(false, std::move(action), std::move(then)); }

bool TForm1::runRows(bool AllRows, RowAction action, Then then)
{
    // The window's client takes the password field's value before the targets are gathered.
    VlFace->SetDrviverPass(m_search->termPass->text());
    QList<TBatchTarget> targets;
    for (int r = 0; r < m_model->terminalCount(); ++r)
        if (AllRows || m_model->isTicked(r))
            targets << TBatchTarget{r, m_model->terminal(r).ip};
    // With no target, the bar is reset, the reset flag is cleared and the user is told. The
    // continuation is not called.
    if (targets.isEmpty()) {
        ShowProgress(0, m_model->terminalCount());
        ShowProgress(0, 0);
        FconfClear = false;
        m_dialogs->ErrorMessage(kNoTerminal);
        return false;
    }
    startJob(
        targets,
        [action = std::move(action)](TVlFaceDriver& client, const TBatchTarget& target) {
            return action(client, target.ip);
        },
        [this](const TBatchTarget&, const TBatchRowResult& result) {
            // Only results that ask for it replace their row in the list.
            if (result.updateRow)
                m_model->PutTerminalRow(result.info);
        },
        std::move(then), true);
    return true;
}

// The progress total given to the runner is the list's terminal count when tracked, and 0
// otherwise.
void TForm1::startJob(QList<TBatchTarget> targets, TBatchJob::RowAction action, TRowRunner::RowDone onRow,
                      TRowRunner::Then then, bool trackProgress)
{
    m_runner->start(std::move(targets), m_parallel->value(), clientState(), std::move(action), std::move(onRow),
                    std::move(then), trackProgress ? m_model->terminalCount() : 0);
}

// Runs at the end of each job. Only a job that began at least one row writes its final client
// state back. The reset flag is cleared either way.
void TForm1::jobEnded(const TBatchJob& job)
{
    // The window's client ends where a sequential run would have left it.
    if (job.anyBegun()) {
        VlFace->SetDrviverIp(job.lastTarget().ip);
        VlFace->SetDrviverPass(job.finalState().pass);
        VlFace->Config() = job.finalState().config;
        VlFace->TempConfig() = job.finalState().tempConfig;
    }
    FconfClear = false;
}

void TForm1::RunOnClient(Action action, Then then)
{
    // Without an address nothing starts, and the continuation is called at once with false.
    if (VlFace->Address().isEmpty()) {
        if (then)
            then(false);
        return;
    }
    // The client as it stands: its terminal and its password, not the field's.
    TBatchClientState state = clientState();
    state.pass = VlFace->DrviverPass();
    runAction(VlFace->Address(), std::move(state), std::move(action), std::move(then));
}

void TForm1::RunOnTerminal(const QString& address, Action action, Then then)
{
    runAction(address, clientState(), std::move(action), std::move(then));
}

// A run on one address with no list row (-1), one terminal at a time, no per-row callback and no
// progress total.
void TForm1::runAction(const QString& address, TBatchClientState state, Action action, Then then)
{
    m_runner->start(
        {TBatchTarget{-1, address}}, 1, std::move(state),
        [action = std::move(action)](TVlFaceDriver& client, const TBatchTarget&) {
            action(client);
            return TBatchRowResult{};
        },
        {}, std::move(then), 0);
}

void TForm1::setScreenSaverMinutes(int minutes) { m_recognition->screenSaverMinutes->setValue(minutes); }

// The options' program folder when given, otherwise the executable's folder.
QString TForm1::programFolder()
{
    return m_options.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.programFolder;
}

QString TForm1::settingsFolder() { return confFolder(m_options.appDataFolder); }

QString TForm1::terminalPassword() { return m_search->termPass->text(); }

TAnalysisDatabase TForm1::analysisDatabase()
{
    TAnalysisDatabase d;
    d.serverConfigFile = serverConfigPathIn(m_options.appDataFolder);
    d.standIn = m_options.analysisStandIn;
    d.timeoutMs = m_options.timeoutMs;
    return d;
}

// The options' URL hook when given, otherwise the desktop's handler.
void TForm1::openUrl(const QUrl& url)
{
    if (m_options.openUrl)
        m_options.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

// Stop goes to the runner. The continuations then see stopped set and end their chains.
void TForm1::StopClick() { m_runner->stop(); }

// --- Commands of the list and the toolbar ---

void TForm1::SelectAllClick() { m_model->setAllTicked(true); }

void TForm1::UnselectAllClick() { m_model->setAllTicked(false); }

// Device information for every ticked row.
void TForm1::InfoClick() { RunBatch(TBatchOp::BoDeviceInfo, false); }

// Ticks the clicked row and then queries every ticked row, not only this one. Rows past
// terminalCount and busy times are ignored.
void TForm1::GridDblClick(const QModelIndex& index)
{
    if (m_busy || !index.isValid() || index.row() >= m_model->terminalCount())
        return;
    m_model->setTicked(index.row(), true);
    RunBatch(TBatchOp::BoDeviceInfo, false);
}

// Three runs in a chain: delete persons, then delete records, then refresh device information.
// Each one starts only when the one before was not stopped.
void TForm1::ClearClick()
{
    RunBatch(TBatchOp::BoDeletePersons, false, [this](bool stopped) {
        if (!stopped)
            RunBatch(TBatchOp::BoDeleteRecords, false, [this](bool stopped) {
                if (!stopped)
                    RunBatch(TBatchOp::BoDeviceInfo, false);
            });
    });
}

void TForm1::RestartClick() { RunBatch(TBatchOp::BoRestart, false); }

// The flag is set before the first run. The end of a job clears it, so it is set again right
// before the second RunBatch captures it in its inputs.
void TForm1::ResetConfigClick()
{
    FconfClear = true;
    RunBatch(TBatchOp::BoResetConfig, false, [this](bool stopped) {
        if (stopped)
            return;
        FconfClear = true;
        RunBatch(TBatchOp::BoTempConfig, false);
    });
}

void TForm1::SetTimeClick() { RunBatch(TBatchOp::BoSetTime, false); }

// Runs on every row, not only ticked ones. With no row at all, RunBatch returns false and the
// field is updated at once.
void TForm1::SetPassForAllClick()
{
    // The field follows the new password whatever the terminals answered.
    const auto follow = [this](bool) { m_search->termPass->setText(m_network->newPass->text()); };
    if (!RunBatch(TBatchOp::BoPassword, true, follow))
        follow(false);
}

// --- Enrolment from photo files ---

void TForm1::PhotosClick()
{
    if (m_busy)
        return;
    const QStringList files = m_dialogs->OpenFiles(QString(), true);
    if (files.isEmpty())
        return;
    QList<TBatchTarget> ticked;
    for (const int r : m_model->tickedRows())
        ticked << TBatchTarget{r, m_model->terminal(r).ip};
    startEnrolment(files, QList<QList<TBatchTarget>>(files.size(), ticked));
}

// Groups the failures by file, in the order each file first failed. For example, failures (a,T1),
// (b,T2), (a,T3) give files [a, b] with targets [[T1, T3], [T2]].
void TForm1::RetryFailedPhotosClick()
{
    if (m_busy || m_failedPhotos.isEmpty())
        return;
    QStringList files;
    QList<QList<TBatchTarget>> targets;
    for (const FailedPhoto& f : std::as_const(m_failedPhotos)) {
        const qsizetype i = files.indexOf(f.file);
        if (i < 0) {
            files << f.file;
            targets << QList<TBatchTarget>{f.target};
        } else {
            targets[i] << f.target;
        }
    }
    startEnrolment(files, targets);
}

// Enrols file after file. Each file is sent to its own target list in parallel, and the next file
// starts from the previous run's continuation. The shared Enrolment holds the state across those
// runs. next captures run, which holds next, so finish breaks that cycle by clearing next.
void TForm1::startEnrolment(QStringList files, QList<QList<TBatchTarget>> targets)
{
    struct Enrolment {
        QStringList files;
        QList<QList<TBatchTarget>> targets;
        std::shared_ptr<TPhotoPipeline> photos;
        int count = 0;
        struct Failure {
            int file;
            TBatchTarget target;
            QString reason;
        };
        QList<Failure> failed;
        std::function<void(int)> next;
    };
    auto run = std::make_shared<Enrolment>();
    run->files = files;
    run->targets = std::move(targets);
    // Each photo is read and prepared once, the next while the current one is uploaded.
    run->photos = std::make_shared<TPhotoPipeline>(files);
    m_failedPhotos.clear();
    m_retryPhotos->setEnabled(false);
    // Photo checking stays on for the whole enrolment; finish turns it off.
    VlFace->SetCheckPhoto(true);
    VlFace->SetDrviverPass(m_search->termPass->text());
    OnDriverLog(TFdObj::FdFaceDriver, QStringLiteral("Старт обработки фото"));
    // The total is the last file's index, since progress counts 0-based indices. With 5 files the
    // total is 4, and the last file shows 4 of 4.
    ShowProgress(0, int(files.size()) - 1);

    const auto finish = [this, run] {
        VlFace->SetCheckPhoto(false);
        ShowProgress(0, 0);
        // The report's rule is two spaces followed by 41 dashes.
        const QString rule = QStringLiteral("  ") + QString(41, QLatin1Char('-'));
        log(rule);
        log(QStringLiteral("Обработка фото закончена"));
        log(QStringLiteral("Всего обработано: ") + QString::number(run->count));
        log(rule);
        // Then what failed, file by file in the order chosen, terminals in list order.
        std::sort(run->failed.begin(), run->failed.end(), [](const auto& a, const auto& b) {
            return std::tie(a.file, a.target.row) < std::tie(b.file, b.target.row);
        });
        for (const auto& f : std::as_const(run->failed)) {
            // A file name or a terminal's text with a line break must not start a line of its own.
            log(QStringLiteral("  ") + singleLine(QFileInfo(run->files[f.file]).fileName()) + QStringLiteral(": ")
                + f.target.ip + QStringLiteral(": ") + singleLine(f.reason));
            // The retry list is rebuilt from this run's failures only; it was cleared when the
            // enrolment started.
            m_failedPhotos << FailedPhoto{run->files[f.file], f.target};
        }
        if (!run->failed.isEmpty())
            log(QStringLiteral("  Повторить неудачные: ") + m_retryPhotos->shortcut().toString(QKeySequence::NativeText)
                + QStringLiteral(" или меню журнала"));
        m_retryPhotos->setEnabled(!m_busy && !m_failedPhotos.isEmpty());
        run->next = nullptr;  // the chain held itself
    };
    run->next = [this, run, finish](int i) {
        // Files with an empty target list are skipped, but progress still moves past them.
        for (; i < run->files.size() && run->targets[i].isEmpty(); ++i)
            ShowProgress(i, -1);  // nobody to send this file to
        if (i >= run->files.size()) {
            finish();
            return;
        }
        ShowProgress(i, -1);
        const std::shared_ptr<TPhotoPipeline> photos = run->photos;
        m_runner->start(
            run->targets[i], m_parallel->value(), clientState(),
            [photos, i](TVlFaceDriver& client, const TBatchTarget&) {
                // Each target enrols the same prepared photo i from the shared pipeline.
                const TEnrolResult r = enrolPhoto(client, photos->photo(i));
                TBatchRowResult result;
                result.ok = r.ok;
                if (r.unread)
                    result.reason = QStringLiteral("файл не прочитан: ") + r.error;
                else
                    result.reason = r.code.isEmpty() ? r.error : r.code + QLatin1Char(' ') + r.error;
                // A failure's reason notes whether an empty person created on the terminal was
                // removed or left behind with its id.
                if (r.removed)
                    result.reason += QStringLiteral(" (персона без фото удалена)");
                else if (r.created)
                    result.reason += QStringLiteral(" (персону без фото удалить не удалось, id %1)").arg(r.id);
                return result;
            },
            [run, i](const TBatchTarget& target, const TBatchRowResult& result) {
                // Successes only count; failures keep the file index, target and reason for the
                // report.
                if (result.ok) {
                    ++run->count;
                    return;
                }
                run->failed << Enrolment::Failure{i, target, result.reason};
            },
            [run, i, finish](bool stopped) {
                // Photo i is released from the pipeline once its run ends, stopped or not. A stop
                // ends the enrolment; otherwise the next file starts.
                run->photos->release(i);
                if (stopped)
                    finish();
                else
                    run->next(i + 1);
            },
            0);
    };
    run->next(0);
}

// --- Adding terminals ---

void TForm1::AddByIpClick()
{
    if (m_busy)
        return;
    // Starts from a clear log, then asks for an address, prefilled with the last one used or a
    // fixed default.
    m_log->clear();
    if (findip.isEmpty())
        findip = QStringLiteral("10.0.0.150");
    QString value;
    const bool ok = m_dialogs->QueryText(QStringLiteral("Поиск по IP"), QStringLiteral("IP адрес"), findip, value);
    // findip takes whatever QueryText left in value, even when it returns false.
    findip = value;
    if (!ok)
        return;
    // A malformed address is reported and forgotten, so the next prompt starts from the default.
    if (IsBadIpAddress(findip)) {
        m_dialogs->ErrorMessage(QStringLiteral("Неправильный формат IP адреса"));
        findip.clear();
        return;
    }
    // One target with no list row. A terminal that answers with its information is added to the
    // list, and its records are deleted.
    startJob(
        {TBatchTarget{-1, findip}},
        [](TVlFaceDriver& client, const TBatchTarget&) {
            TBatchRowResult r;
            r.ok = client.GetDeviceInfo(r.info);
            if (r.ok)
                client.DeleteRecord();  // a fresh terminal starts without old records
            r.updateRow = r.ok;
            return r;
        },
        [this](const TBatchTarget&, const TBatchRowResult& result) {
            if (result.updateRow)
                m_model->PutTerminalRow(result.info);
        },
        {}, false);
}

// Asks the server for its terminals on a worker thread, then queries each found terminal in a run
// and lists those that answered. hold() keeps the runner busy from now until the reply releases
// it.
void TForm1::AddFromServerClick()
{
    if (m_busy)
        return;
    m_log->clear();
    m_runner->hold();
    // The fields are read here, on the window's thread, and copied into the worker, which touches
    // no widget.
    const QString server = m_search->server->text();
    const QString login = m_search->login->text();
    const QString pass = m_search->serverPass->text();
    const int timeout = m_options.discoveryTimeoutMs;
    // A previous discovery thread is joined before the member is reassigned; assigning to a
    // joinable std::thread terminates the program.
    if (m_discovery.joinable())
        m_discovery.join();
    QPointer<TForm1> self(this);
    // The server link blocks for up to its time-outs: ask off the user-interface thread.
    m_discovery = std::thread([self, server, login, pass, timeout] {
        QStringList addresses;
        auto found = std::make_shared<TDriverInfoList>();
        serverlink::DiscoveryOptions options;
        // A non-positive time-out leaves the discovery's own default time-outs in place.
        if (timeout > 0) {
            options.connectTimeoutMs = timeout;
            options.receiveTimeoutMs = timeout;
        }
        bool ok = false;
        try {
            ok = serverlink::GetIpFromServerVl(server, login, pass, addresses, *found, options);
        } catch (const std::exception&) {
            ok = false;  // whatever the server sent, the user learns the query failed
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok, found] {
                // Once the window is gone or closed, the reply does nothing, not even the release.
                if (!self || self->m_closed)
                    return;
                TForm1* w = self.data();
                // Commands wait until the terminals found have answered too.
                const auto release = qScopeGuard([w] { w->m_runner->release(); });
                if (!ok) {
                    w->m_dialogs->ErrorMessage(QStringLiteral("Ошибка подключения к серверу ВЛ"));
                    return;
                }
                QList<TBatchTarget> targets;
                for (int i = 0; i < found->size(); ++i)
                    targets << TBatchTarget{i, found->at(i).ip};
                if (targets.isEmpty())
                    return;
                // One slot per server entry, indexed by server position and filled only for
                // terminals that answered.
                auto results = std::make_shared<QList<std::optional<TDriverInfo>>>(found->size());
                w->startJob(
                    targets,
                    [found](TVlFaceDriver& client, const TBatchTarget& target) {
                        TBatchRowResult r;
                        // The query starts from the server's record, so fields the terminal does
                        // not report keep the server's values.
                        r.info = found->at(target.row);  // keeps the server's access-point name
                        r.ok = client.GetDeviceInfo(r.info);
                        if (r.ok)
                            client.DeleteRecord();
                        r.updateRow = r.ok;
                        return r;
                    },
                    [results](const TBatchTarget& target, const TBatchRowResult& result) {
                        if (result.updateRow)
                            (*results)[target.row] = result.info;
                    },
                    [w, results](bool) {
                        // Listed in the server's order, whichever terminal answered first.
                        for (const auto& info : *results)
                            if (info)
                                w->m_model->PutTerminalRow(*info);
                    },
                    false);
            },
            Qt::QueuedConnection);
    });
}

// --- Network settings of the current terminal ---

void TForm1::SetNetClick()
{
    if (m_busy)
        return;
    const int row = currentRow();
    if (row < 0)
        return;
    const QString ip = m_model->terminal(row).ip;
    if (!m_dialogs->ConfirmMessage(QStringLiteral("Изменить сетевые настройки терминала ") + ip + QStringLiteral(" ?")))
        return;
    const QString newIp = m_network->newIp->text();
    const QString gateway = m_network->gateway->text();
    const QString mask = m_network->mask->text();
    startJob(
        {TBatchTarget{row, ip}},
        [newIp, gateway, mask](TVlFaceDriver& client, const TBatchTarget&) {
            TBatchRowResult r;
            r.ok = client.SetNetInfo(false, newIp, gateway, mask);
            return r;
        },
        [this, newIp](const TBatchTarget& target, const TBatchRowResult& result) {
            // The list shows the new address only after the terminal accepted it.
            if (result.ok)
                m_model->setIp(target.row, newIp);
        },
        {}, false);
}
