/*
 * Attaches a context menu of terminal commands to the terminal list view and carries them out
 * through TPanelHost. Each entry is marked as needing a selected row, talking to a terminal, or
 * both. updateEntries enables entries by these marks before each showing, and currentAddress
 * checks the same conditions again when a slot runs. Terminal work goes through RunOnTerminal as a
 * worker lambda plus a completion lambda, which share their result through a shared_ptr; replies
 * are shown in the one TForm2. Loading a configuration checks a JSON file against the record's
 * members before merging it and running a batch. Saving the list exports HTML and CSV.
 */
#include "ListMenu.h"

#include "ConfigDialog.h"
#include "Dialogs.h"
#include "JsonDTO.h"
#include "PanelHost.h"
#include "TableExport.h"
#include "TerminalListModel.h"
#include "VlFaceDriver.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStringDecoder>
#include <QTableView>

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>

namespace {

using Json = nlohmann::json;

// After each configuration read, this name is written into the record as its stranger display
// content.
const QString kStranger = QStringLiteral("Неизвестный");
// Sent as written: the content the hidden entry has always sent.
const QString kScreenText = QStringLiteral(R"({"ttsModContent":"","displayModContent":"Hello from VL"})");

// The member a key of the record's JSON fills, by the records' own key rule.
const TJsonMember* memberFor(const TJsonMembers& members, const QString& key)
{
    // An exact jsonName match wins. Otherwise the key matches a field named "F" plus the key,
    // ignoring case, so key "port" finds field "FPort".
    for (const TJsonMember& m : members)
        if (!m.jsonName.isEmpty() && m.jsonName == key)
            return &m;
    for (const TJsonMember& m : members)
        if (m.field.compare(QLatin1Char('F') + key, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

bool wholeNumberFits(const Json& v, qint64 low, qint64 high)
{
    qint64 n = 0;
    if (v.is_number_integer()) {
        // Unsigned values above INT64_MAX are rejected before get<qint64> would wrap them
        // negative.
        if (v.is_number_unsigned() && v.get<Json::number_unsigned_t>() > Json::number_unsigned_t(INT64_MAX))
            return false;
        n = v.get<qint64>();
    } else if (v.is_string()) {
        const QString s = QString::fromStdString(v.get<std::string>());
        bool ok = false;
        n = s.toLongLong(&ok);
        // A string counts as a number only when all of it parses and it has no surrounding spaces:
        // "12" fits, " 12" does not.
        if (!ok || s.trimmed() != s)
            return false;
    } else {
        return false;
    }
    return n >= low && n <= high;
}

// Whether the record would take `v` for `m` without losing it: the records' reader turns a
// value of the wrong type into 0 or passes over it, and a configuration holding that 0 must
// not reach the terminals.
bool fitsMember(const TJsonMember& m, const Json& v)
{
    if (v.is_null())
        return true;  // the reader leaves the member alone
    switch (m.kind) {
    // A text member takes any scalar value; arrays and objects do not fit.
    case TJsonKind::Text: return v.is_string() || v.is_number() || v.is_boolean();
    case TJsonKind::Int32: return wholeNumberFits(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case TJsonKind::Int64: return wholeNumberFits(v, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    case TJsonKind::Bool: return v.is_boolean();
    // A double member takes any JSON number, or a string that parses as a double, such as "1.5".
    case TJsonKind::Double: {
        if (v.is_number())
            return true;
        bool ok = false;
        if (v.is_string())
            QString::fromStdString(v.get<std::string>()).toDouble(&ok);
        return ok;
    }
    case TJsonKind::Object: return v.is_object();
    case TJsonKind::ObjectList: return v.is_array();
    }
    return false;
}

}  // namespace

TListMenu::TListMenu(TPanelHost& host, QTableView* view, QObject* parent) : QObject(parent), m_host(host), m_view(view)
{
    m_menu = new QMenu(view);
    m_menu->setAccessibleName(QStringLiteral("Команды терминала"));
    // row marks entries that need a selected row; talks marks entries that are disabled while the
    // host is busy.
    const auto add = [this](const QString& caption, void (TListMenu::*slot)(), bool row, bool talks) {
        QAction* a = m_menu->addAction(caption);
        connect(a, &QAction::triggered, this, slot);
        if (row)
            m_rowEntries << a;
        if (talks)
            m_talkEntries << a;
        return a;
    };
    add(QStringLiteral("Запросить конфиг."), &TListMenu::readConfigClick, true, true);
    add(QStringLiteral("Загрузить конфиг."), &TListMenu::loadConfigClick, true, true);
    add(QStringLiteral("Запросить CallBacks"), &TListMenu::readCallbacksClick, true, true);
    add(QStringLiteral("Отправить команду реле"), &TListMenu::relayClick, true, true);
    add(QStringLiteral("Отправить код в RS232"), &TListMenu::rs232Click, true, true);
    add(QStringLiteral("Отправить код в Wiegand"), &TListMenu::wiegandClick, true, true);
    // The text entry stays in both lists but is hidden, so updateEntries still manages it.
    add(QStringLiteral("Отправить текст"), &TListMenu::textClick, true, true)->setVisible(false);
    add(QStringLiteral("Открыть WEB интерфейс"), &TListMenu::webClick, true, false);
    add(QStringLiteral("Сохранить лог"), &TListMenu::saveLogClick, false, false);
    connect(m_menu, &QMenu::aboutToShow, this, &TListMenu::updateEntries);

    // One dialog, owned by the view, shows every reply this menu displays.
    m_form = new TForm2(host.dialogs(), view);

    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup(m_view->viewport()->mapToGlobal(at)); });
    view->installEventFilter(this);
}

QAction* TListMenu::action(const QString& caption) const
{
    for (QAction* a : m_menu->actions())
        if (a->text() == caption)
            return a;
    return nullptr;
}

bool TListMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must match exactly, so Ctrl+Shift+F10 does not open the menu.
        const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (menuKey || shiftF10) {
            // Beside the current cell, as a right click there would open it.
            const QRect cell = m_view->visualRect(m_view->currentIndex());
            // With no current cell, the menu opens at the viewport's top-left corner.
            const QPoint at = cell.isValid() ? cell.bottomLeft() : QPoint(0, 0);
            popup(m_view->viewport()->mapToGlobal(at));
            // Returning true consumes the key, so the view does not also act on it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TListMenu::popup(const QPoint& global)
{
    // The platform may follow the Menu key with a context-menu event of its own.
    if (m_menu->isVisible())
        return;
    m_menu->popup(global);
}

void TListMenu::updateEntries()
{
    const bool hasRow = m_host.currentRow() >= 0;
    const bool waiting = m_host.isBusy();
    for (QAction* a : m_menu->actions())
        a->setEnabled((hasRow || !m_rowEntries.contains(a)) && !(waiting && m_talkEntries.contains(a)));
}

QString TListMenu::currentAddress(bool talks) const
{
    const int row = m_host.currentRow();
    // A row past the end of the terminal list gives no address, the same as no selection.
    if (row < 0 || row >= m_host.terminals().terminalCount())
        return {};
    // When talks is set, a busy host also gives no address, so a talking command does not start
    // then.
    if (talks && m_host.isBusy())
        return {};
    return m_host.terminals().terminal(row).ip;
}

void TListMenu::showText(const QString& json)
{
    // The JSON is pretty-printed before the dialog shows it.
    m_form->setText(TJsonDTO::PrettyPrintJSON(json));
    m_form->open();
}

// --- Configuration and callbacks ---

void TListMenu::readConfigClick()
{
    const QString address = currentAddress();
    if (address.isEmpty())
        return;
    // The dialog is cleared before the request, so an earlier reply does not stay in it.
    m_form->setText({});
    // The shared string lives on after this function returns: the worker fills it and the
    // completion lambda reads it.
    auto text = std::make_shared<QString>();
    m_host.RunOnTerminal(
        address, [text](TVlFaceDriver& client) { client.GetDeviceConfig(*text); },
        [this, text](bool stopped) {
            // Whatever the terminal calls strangers, the record in hand names them so.
            m_host.client().Config().SetDisplayModStrangerContent(kStranger);
            // A stopped run opens no dialog.
            if (!stopped)
                showText(*text);  // empty when the read failed: the dialog still opens
        });
}

void TListMenu::readCallbacksClick()
{
    const QString address = currentAddress();
    if (address.isEmpty())
        return;
    m_form->setText({});
    struct Answer {
        bool ok = false;
        QString text;
    };
    auto answer = std::make_shared<Answer>();
    m_host.RunOnTerminal(
        address, [answer](TVlFaceDriver& client) { answer->ok = client.GetCallBack(answer->text); },
        [this, answer](bool stopped) {
            // Unlike the configuration read, callbacks are shown only when GetCallBack reports
            // success.
            if (answer->ok && !stopped)
                showText(answer->text);
        });
}

void TListMenu::loadConfigClick()
{
    if (currentAddress().isEmpty())
        return;
    const QStringList files = m_host.dialogs().OpenFiles(QString(), false);
    if (files.isEmpty() || files.first().isEmpty())
        return;
    QString reason;
    if (!loadConfigFile(files.first(), reason)) {
        // Nothing is sent; the user learns why.
        m_host.log(QStringLiteral("Конфигурация из файла %1 не загружена: %2").arg(QDir::toNativeSeparators(files.first()), reason));
        return;
    }
    // The batch sends the record now held by the client, as loadConfigFile merged it.
    m_host.RunBatch(TBatchOp::BoConfig, false);
}

bool TListMenu::loadConfigFile(const QString& path, QString& reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("файл не прочитан (%1)").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A read can fail after the open succeeded, so the error state is checked again.
    if (file.error() != QFileDevice::NoError) {
        reason = QStringLiteral("файл не прочитан (%1)").arg(file.errorString());
        return false;
    }
    // A byte-order mark names the encoding; without one the file is in the workstation's code page.
    const std::optional<QStringConverter::Encoding> marked = QStringDecoder::encodingForData(bytes);
    // A UTF-8 byte-order mark, for example, decodes as UTF-8; without a mark the system code page
    // is used.
    QStringDecoder decode(marked.value_or(QStringConverter::System));
    const QString text = decode(bytes);

    // The parse does not throw: invalid JSON comes back as a discarded value.
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded())
        return true;  // not JSON: the record goes out as it is
    if (!parsed.is_object()) {
        reason = QStringLiteral("в файле не объект JSON");
        return false;
    }
    TAnsw_DeviceConfig& config = m_host.client().Config();
    // Keys that match no member of the record are not checked here.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const TJsonMember* m = memberFor(config.jsonMembers(), key);
        if (m && !fitsMember(*m, it.value())) {
            reason = QStringLiteral("значение \"%1\" не подходит по типу").arg(key);
            return false;
        }
    }
    // All or nothing: the record in hand changes only when the whole text fits.
    TAnsw_DeviceConfig merged = config;
    try {
        merged.SetAsJson(text);
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
        return false;
    }
    config = merged;
    return true;
}

// --- Outputs ---

void TListMenu::sendCode(quint8 type)
{
    if (currentAddress().isEmpty())
        return;
    QString code;
    // A cancelled dialog or an empty code sends nothing.
    if (!m_host.dialogs().QueryText(QStringLiteral("Введите код"), QStringLiteral("Код"), QString(), code) || code.isEmpty())
        return;
    // The dialog may have taken a while: the row and the window are looked at again.
    const QString address = currentAddress();
    if (address.isEmpty())
        return;
    // No completion callback is passed, so nothing is shown when the command ends.
    m_host.RunOnTerminal(address, [type, code](TVlFaceDriver& client) { client.OpenDoorControl(type, code); }, {});
}

void TListMenu::relayClick()
{
    const QString address = currentAddress();
    if (address.isEmpty())
        return;
    m_host.RunOnTerminal(address, [](TVlFaceDriver& client) { client.OpenDoorControl(1, QString()); }, {});
}

void TListMenu::rs232Click() { sendCode(2); }

void TListMenu::wiegandClick() { sendCode(3); }

void TListMenu::textClick()
{
    const QString address = currentAddress();
    if (address.isEmpty())
        return;
    m_host.RunOnTerminal(address, [](TVlFaceDriver& client) { client.OpenDoorControl(4, kScreenText); }, {});
}

// --- Web interface and the list's export ---

void TListMenu::webClick()
{
    // Opening the web page does not talk through the host, so it stays available while the host is
    // busy.
    QString address = currentAddress(false);
    if (address.isEmpty())
        return;
    if (!address.contains(QLatin1Char(':')))
        address += QStringLiteral(":8090");
    m_host.openUrl(QUrl(QStringLiteral("http://") + address));
}

void TListMenu::saveLogClick() { saveList(); }

void TListMenu::saveList()
{
    // The lambdas capture the table by reference; this is valid because every export runs before
    // the function returns.
    const TTextTable table = textTableOf(m_host.terminals());
    const QString program = m_host.programFolder();
    const QString settings = m_host.settingsFolder();
    struct Export {
        QString name;
        std::function<bool(const QString&, QString*)> write;
    };
    const QList<Export> exports{
        {QStringLiteral("Log.html"), [&table](const QString& p, QString* e) { return exportHtml(p, table, e, QStringLiteral("Терминалы")); }},
        {QStringLiteral("Log.csv"), [&table](const QString& p, QString* e) { return exportCsv(p, table, e); }},
    };
    QStringList moved;
    QString programError;
    for (const Export& x : exports) {
        // Each file is written by exportWithFallback; its result gives the path, any error, the
        // program-folder error and whether the file went to the fallback folder.
        const TExportPlace place = exportWithFallback(x.name, program, settings, x.write);
        if (place.path.isEmpty())
            m_host.log(QStringLiteral("%1 не сохранён: %2").arg(x.name, place.error));
        if (!place.folderError.isEmpty())
            programError = place.folderError;
        if (place.movedToFallback())
            moved << x.name;
    }
    // One log line names every file saved in the settings folder.
    if (!moved.isEmpty())
        m_host.log(QStringLiteral("Папка программы недоступна для записи (%1); в папку %2 сохранено: %3")
                       .arg(programError, QDir::toNativeSeparators(settings), moved.join(QStringLiteral(", "))));
}
