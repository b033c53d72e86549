/*
 * Runs a modal dialog that compares employee photos across the ticked terminals and lists the
 * similar pairs it finds. Each non-spontaneous show loads the server config, builds a connection
 * pool and counts active employees off the user-interface thread. Only a successful count hands
 * the pool and count to TAnalysisRun and enables the start command. The run reports rows, log
 * lines, progress and worker count back through signals. Grid rows keep the pair's ids and photo
 * number in item data, which the review dialog reads through matchAt, and the save command exports
 * the grid as log.html.
 */
#include "AnalysisWindow.h"

#include "AnalysisRun.h"
#include "DbConnection.h"
#include "Dialogs.h"
#include "MatchReview.h"
#include "PanelHost.h"
#include "ServerCfg.h"
#include "TableExport.h"
#include "TerminalListModel.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shown by LoadServerConfig when the config file is missing; the '\r' splits it into two lines.
const QString kNoServer = QStringLiteral("Не найден экземпляр сервера ВЛ") + QLatin1Char('\r')
                          + QStringLiteral("Запусите утилиту на сервере ВЛ");
// Shown in the log while counting; the count callback clears the log only if it still holds
// exactly this text, so any line added meanwhile stays.
const QString kConnecting = QStringLiteral("Подключение к базе…");

// Roles on each row's column-0 item that carry the pair's ids and photo number for matchAt; they
// start at Qt::UserRole so they do not collide with Qt's own roles.
enum MatchRole { FirstIdRole = Qt::UserRole, SecondIdRole, PhotoNumberRole };

// What counting the employees off the user-interface thread came to.
struct TCount {
    // Stays false when counting threw, and error then holds the exception text.
    bool ok = false;
    qint32 employees = 0;
    QString error;
};

}  // namespace

TForm3::TForm3(TPanelHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setWindowTitle(QStringLiteral("Анализ базы ВЛ на уникальность фотографий"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);

    // Created without a parent and owned by the unique_ptr, so it is destroyed with the dialog's
    // members.
    m_run = std::make_unique<TAnalysisRun>(nullptr);

    // Top strip: the commands and the run's settings, the running-worker count under them.
    auto* strip = new QWidget(this);
    // Fixed height that fits the two grid rows of the strip: the commands, then the worker count.
    strip->setFixedHeight(63);
    auto* top = new QGridLayout(strip);
    top->setContentsMargins(6, 4, 6, 4);
    top->setVerticalSpacing(4);
    startButton = new QPushButton(QStringLiteral("Выполнить анализ"), strip);
    stopButton = new QPushButton(QStringLiteral("Остановить"), strip);
    saveButton = new QPushButton(QStringLiteral("Сохранить лог"), strip);
    startButton->setToolTip(QStringLiteral("Сравнить фото сотрудников на отмеченных терминалах (F5)"));
    stopButton->setToolTip(QStringLiteral("Остановить проверку (Shift+F5)"));
    saveButton->setToolTip(QStringLiteral("Сохранить найденные сходства в log.html и открыть его (Ctrl+S)"));
    // QDialog push buttons are auto-default, so Enter would press one; turning that off leaves
    // Return and Enter to the grid shortcuts below.
    for (QPushButton* b : {startButton, stopButton, saveButton})
        b->setAutoDefault(false);
    auto* thresholdLabel = new QLabel(QStringLiteral("Порог сравнения:"), strip);
    threshold = new QSpinBox(strip);
    // Passed to the run as settings.limit when it starts.
    threshold->setRange(60, 100);
    threshold->setValue(90);
    thresholdLabel->setBuddy(threshold);
    threshold->setAccessibleName(thresholdLabel->text());
    auto* photoLabel = new QLabel(QStringLiteral("Фото:"), strip);
    photo = new QSpinBox(strip);
    // Passed as settings.fotoNum and also kept in m_runPhoto for the rows of that run.
    photo->setRange(1, 5);
    photo->setValue(1);
    photoLabel->setBuddy(photo);
    photo->setAccessibleName(photoLabel->text());
    auto* workersLabel = new QLabel(QStringLiteral("Рабочих потоков"), strip);
    workers = new QLineEdit(strip);
    workers->setReadOnly(true);
    workers->setAlignment(Qt::AlignRight);
    workers->setMaximumWidth(90);
    workersLabel->setBuddy(workers);
    workers->setAccessibleName(workersLabel->text());
    top->addWidget(startButton, 0, 0);
    top->addWidget(stopButton, 0, 1);
    top->addWidget(thresholdLabel, 0, 2);
    top->addWidget(threshold, 0, 3);
    top->addWidget(photoLabel, 0, 4);
    top->addWidget(photo, 0, 5);
    // The stretching empty column pushes the save button to the right edge.
    top->setColumnStretch(6, 1);
    top->addWidget(saveButton, 0, 7);
    top->addWidget(workersLabel, 1, 2);
    // The worker count spans columns 3 to 5, under the threshold and photo fields.
    top->addWidget(workers, 1, 3, 1, 3, Qt::AlignLeft);

    // The matches over the log, the progress along the matches' bottom edge.
    auto* title = new QLabel(QStringLiteral("Обнаруженные сходства:"), this);
    // Seven columns: surname, name and patronymic of each employee in the pair, then the
    // similarity.
    grid = new QTableWidget(0, 7, this);
    title->setBuddy(grid);
    grid->setAccessibleName(QStringLiteral("Обнаруженные сходства"));
    grid->setAccessibleDescription(QStringLiteral("Двойной щелчок или Enter показывает фото пары"));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->setWordWrap(false);
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { reviewRow(row); });
    // WidgetShortcut makes Return act only while the grid has focus. The keypad Enter is a
    // separate key, so it needs its own shortcut.
    auto* openRow = new QShortcut(QKeySequence(Qt::Key_Return), grid, nullptr, nullptr, Qt::WidgetShortcut);
    connect(openRow, &QShortcut::activated, this, [this] { reviewRow(grid->currentRow()); });
    auto* openRowKeypad = new QShortcut(QKeySequence(Qt::Key_Enter), grid, nullptr, nullptr, Qt::WidgetShortcut);
    connect(openRowKeypad, &QShortcut::activated, this, [this] { reviewRow(grid->currentRow()); });

    progress = new QProgressBar(this);
    progress->setTextVisible(true);
    progress->setAlignment(Qt::AlignCenter);
    progress->setAccessibleName(QStringLiteral("Ход анализа"));
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    status->addWidget(progress, 1);

    auto* upper = new QWidget(this);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    upperLayout->addWidget(grid, 1);
    upperLayout->addWidget(status);

    memo = new QPlainTextEdit(this);
    memo->setReadOnly(true);
    memo->setAccessibleName(QStringLiteral("Журнал анализа"));
    // At least two text lines tall plus 8 pixels, so the log cannot shrink to nothing.
    memo->setMinimumHeight(memo->fontMetrics().lineSpacing() * 2 + 8);

    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(upper);
    splitter->addWidget(memo);
    splitter->setStretchFactor(0, 83);
    splitter->setStretchFactor(1, 17);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(strip);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(6, 0, 6, 0);
    titleRow->addWidget(title);
    layout->addLayout(titleRow);
    layout->addWidget(splitter, 1);
    resize(702, 422);
    // Only the 83:17 proportion matters; the splitter scales these sizes to the space it has.
    splitter->setSizes({83 * 1000, 17 * 1000});

    connect(startButton, &QPushButton::clicked, this, &TForm3::RzBitBtn1Click);
    connect(stopButton, &QPushButton::clicked, this, &TForm3::RzBitBtn3Click);
    connect(saveButton, &QPushButton::clicked, this, &TForm3::RzBitBtn2Click);
    auto* startKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // A shortcut fires even when the button is disabled, so F5 checks the button first;
    // RzBitBtn1Click also returns when not ready.
    connect(startKey, &QShortcut::activated, this, [this] {
        if (startButton->isEnabled())
            RzBitBtn1Click();
    });
    auto* stopKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5), this);
    connect(stopKey, &QShortcut::activated, this, &TForm3::RzBitBtn3Click);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &TForm3::RzBitBtn2Click);

    // The run's signals land on this object, so grid, log and progress updates happen on the
    // user-interface thread.
    connect(m_run.get(), &TAnalysisRun::resultRow, this, &TForm3::AddResultRow);
    connect(m_run.get(), &TAnalysisRun::logLine, this, &TForm3::AddLogLine);
    connect(m_run.get(), &TAnalysisRun::progressChanged, this, &TForm3::showProgress);
    connect(m_run.get(), &TAnalysisRun::threadCountChanged, this, &TForm3::showThreadCount);

    resetGrid();
    sizeColumns();
    // With total 0 the bar's range becomes 0..1 and it shows "0 из 0 (0%)".
    showProgress(0, 0, 0);
    showThreadCount(0);
    // Start stays disabled until FormShow's count succeeds.
    SetStartEnabled(false);
}

TForm3::~TForm3() = default;

qint32 TForm3::employeeCount() const { return m_run->EmpCnt(); }

// --- showing and closing ---

void TForm3::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, for example restoring a minimized window;
    // only the program's own show() starts a new preparation.
    if (!event->spontaneous())
        FormShow();
}

void TForm3::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Likewise only a hide() by the program closes the run's database access, not a minimize.
    if (!event->spontaneous())
        FormClose();
}

void TForm3::FormShow()
{
    memo->clear();
    resetGrid();
    sizeColumns();
    SetStartEnabled(false);
    m_ready = false;
    // Each FormShow and FormClose increments this counter, so a count callback from an earlier
    // preparation sees a different value and does nothing.
    const int preparation = ++m_preparation;
    if (!LoadServerConfig()) {
        emit prepared(false);
        return;
    }

    const TAnalysisDatabase where = m_host.analysisDatabase();
    TVlDbDefinition definition;
    try {
        definition = TVlDbDefinition::fromServerConfig(*Cfg);
    } catch (const std::exception& e) {
        m_host.dialogs().ErrorMessage(QString::fromUtf8(e.what()));
        emit prepared(false);
        return;
    }
    // A non-empty standIn replaces the config's definition with an SQLite one, but the config file
    // must still load first.
    if (!where.standIn.isEmpty())
        definition = TVlDbDefinition::sqlite(where.standIn);

    // A fresh definition "VL"; workers of an earlier run keep the one they started with.
    m_pool.reset();
    try {
        m_pool = std::make_shared<TVlConnectionPool>(definition, 500);
    } catch (const std::exception&) {
        // A pool that fails to build shows no message; only prepared(false) reports it.
        emit prepared(false);
        return;
    }

    // Logging in to an unreachable SQL Server takes the database client's timeout, twice.
    AddLogLine(kConnecting);
    m_preparing = true;
    // The worker lambda holds its own copy of the shared pool, so the pool stays alive even if
    // FormClose resets m_pool before counting ends.
    m_calls.run(
        this,
        [pool = m_pool] {
            TCount count;
            try {
                count.employees = countActiveEmployees(*pool);
                count.ok = true;
            } catch (const std::exception& e) {
                count.error = QString::fromUtf8(e.what());
            }
            return count;
        },
        [this, preparation](TCount count) {
            if (preparation != m_preparation)
                return;  // the window was closed or shown again meanwhile
            m_preparing = false;
            if (memo->toPlainText() == kConnecting)
                memo->clear();
            if (!count.ok) {
                m_host.dialogs().ErrorMessage(count.error);
                emit prepared(false);
                return;
            }
            // The run gets the pool and employee count only here, after a successful count, which
            // is also the only place m_ready becomes true.
            m_run->SetPool(m_pool);
            m_run->SetEmpCnt(count.employees);
            m_ready = true;
            SetStartEnabled(true);
            emit prepared(true);
        });
}

void TForm3::FormClose()
{
    // Invalidates any count still pending, so its callback neither enables Start nor hands the run
    // a pool.
    ++m_preparation;
    m_preparing = false;
    m_ready = false;
    SetStartEnabled(false);
    // The definition goes; running workers keep theirs until they end.
    m_run->SetPool(nullptr);
    m_pool.reset();
}

bool TForm3::LoadServerConfig()
{
    const QString file = m_host.analysisDatabase().serverConfigFile;
    // Fails for a missing path and also for a directory.
    if (!QFileInfo(file).isFile()) {
        m_host.dialogs().ErrorMessage(kNoServer);
        return false;
    }
    try {
        Cfg = LoadConfigFile(file);
    } catch (const std::exception& e) {
        m_host.dialogs().ErrorMessage(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TForm3::SetStartEnabled(bool Enabled) { startButton->setEnabled(Enabled); }

// --- commands ---

void TForm3::RzBitBtn1Click()
{
    // Guards against starting before preparation succeeded or after the window closed.
    if (!m_ready)
        return;
    resetGrid();
    // Read at start so rows added later keep this run's photo number even if the spin box changes
    // meanwhile.
    m_runPhoto = photo->value();
    QStringList ips;
    TTerminalListModel& list = m_host.terminals();
    // Terminals are passed by IP, one per ticked row.
    for (int row : list.tickedRows())
        ips << list.terminal(row).ip;
    TAnalysisRun::Settings settings;
    settings.pass = m_host.terminalPassword();
    settings.fotoNum = photo->value();
    settings.limit = threshold->value();
    settings.timeoutMs = m_host.analysisDatabase().timeoutMs;
    m_run->Start(ips, settings);
    sizeColumns();
}

void TForm3::RzBitBtn3Click() { m_run->Stop(); }

void TForm3::RzBitBtn2Click()
{
    const TTextTable table = textTableOf(*grid->model());
    // Tries the program folder first, then the settings folder; an empty path means neither could
    // be written and error holds why.
    const TExportPlace place = exportWithFallback(
        QStringLiteral("log.html"), m_host.programFolder(), m_host.settingsFolder(),
        [&table](const QString& path, QString* error) {
            return exportHtml(path, table, error, QStringLiteral("Обнаруженные сходства"));
        });
    if (place.path.isEmpty()) {
        m_host.dialogs().ErrorMessage(QStringLiteral("log.html не сохранён: ") + place.error);
        return;
    }
    // When the file landed in the settings folder, the log records why the program folder failed
    // and where the file went.
    if (place.movedToFallback())
        AddLogLine(QStringLiteral("Папка программы недоступна для записи (%1); лог сохранён в %2")
                       .arg(place.folderError, QDir::toNativeSeparators(place.path)));
    m_host.openUrl(QUrl::fromLocalFile(place.path));
}

// --- what the workers report ---

void TForm3::resetGrid()
{
    // Rows go, but the column count and headers are set again each time so the grid always has the
    // seven labelled columns.
    grid->clearContents();
    grid->setRowCount(0);
    grid->setColumnCount(7);
    grid->setHorizontalHeaderLabels({QStringLiteral("Фамилия"), QStringLiteral("Имя"), QStringLiteral("Отчество"),
                                     QStringLiteral("Фамилия"), QStringLiteral("Имя"), QStringLiteral("Отчество"),
                                     QStringLiteral("Сходство")});
}

void TForm3::sizeColumns()
{
    grid->resizeColumnsToContents();
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnWidth(c, grid->columnWidth(c) + 5);
}

void TForm3::AddResultRow(const TInfo& S)
{
    const int row = grid->rowCount();
    const bool sizeNow = row < 50;  // past that, columns keep the widths the first rows gave
    grid->insertRow(row);
    const QStringList cells{S.L1, S.F1, S.S1, S.L2, S.F2, S.S2, QString::number(S.Val)};
    for (int c = 0; c < cells.size(); ++c)
        grid->setItem(row, c, new QTableWidgetItem(cells[c]));
    QTableWidgetItem* first = grid->item(row, 0);
    // matchAt reads these back to give the review dialog the pair's ids and photo number.
    first->setData(FirstIdRole, S.firstId);
    first->setData(SecondIdRole, S.secondId);
    first->setData(PhotoNumberRole, m_runPhoto);
    grid->item(row, 6)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (sizeNow)
        sizeColumns();
}

void TForm3::AddLogLine(const QString& S) { memo->appendPlainText(S); }

void TForm3::showProgress(qint64 completed, qint64 total, int percent)
{
    // A 0..0 range would turn the bar into a busy indicator, so the maximum is at least 1; with
    // total 0 the range is 0..1.
    progress->setRange(0, int(std::max<qint64>(total, 1)));
    // Clamped so a count outside 0..total cannot push the bar past its ends.
    progress->setValue(int(std::clamp<qint64>(completed, 0, std::max<qint64>(total, 1))));
    progress->setFormat(QStringLiteral("%1 из %2 (%3%)").arg(completed).arg(total).arg(percent));
}

// Formatted with the current locale, so large counts get its digit grouping.
void TForm3::showThreadCount(qint64 count) { workers->setText(QLocale().toString(count)); }

// --- review ---

TMatch TForm3::matchAt(int row) const
{
    TMatch m;
    const auto text = [this, row](int column) {
        const QTableWidgetItem* item = grid->item(row, column);
        // A missing cell reads as an empty string.
        return item ? item->text() : QString();
    };
    const auto name = [&text](int from) {
        QStringList parts{text(from), text(from + 1), text(from + 2)};
        // Empty parts are dropped so a missing patronymic leaves no extra space: "A", "B", ""
        // joins to "A B".
        parts.removeAll(QString());
        return parts.join(QLatin1Char(' '));
    };
    m.firstName = name(0);
    m.secondName = name(3);
    // A cell that is not a number gives a score of 0.
    m.score = text(6).toInt();
    if (const QTableWidgetItem* first = grid->item(row, 0)) {
        m.firstId = first->data(FirstIdRole).toString();
        m.secondId = first->data(SecondIdRole).toString();
        m.photoNumber = first->data(PhotoNumberRole).toInt();
    }
    return m;
}

void TForm3::reviewRow(int row)
{
    // currentRow is -1 when no row is current, so Return on an empty grid does nothing.
    if (row < 0 || row >= grid->rowCount())
        return;
    // The review dialog is built once and kept as a child; its two lambdas let it count rows and
    // fetch any row, and each match it shows selects that row in the grid.
    if (!m_review) {
        m_review = new TMatchReview([this] { return grid->rowCount(); }, [this](int i) { return matchAt(i); }, this);
        m_review->setModal(true);
        connect(m_review, &TMatchReview::matchShown, this, [this](int i) { grid->selectRow(i); });
    }
    // Hands over the current pool, which FormClose sets to null.
    m_review->showMatch(m_pool, row);
    m_review->show();
    m_review->raise();
    m_review->activateWindow();
}
