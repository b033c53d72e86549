#include "ServicePanels.h"

#include "Dialogs.h"
#include "PanelHost.h"
#include "Platform.h"
#include "TerminalListModel.h"
#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <QFileInfo>

#include <exception>

using namespace panelparts;

namespace {

// Only listed entries can be chosen: the list is not editable.
QComboBox* addressList(QFormLayout* f)
{
    QComboBox* list = panelparts::list({}, -1);
    list->setEditable(false);
    addRow(f, QStringLiteral("Локальный\nадрес"), list);
    return list;
}

void fillAddresses(QComboBox* list)
{
    list->clear();
    list->addItems(platform::localIpAddresses());
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

}  // namespace

TExtraPanel::TExtraPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    showAttendance = button(f, QStringLiteral("Отобразить кнопки УРВ"));
    hideAttendance = button(f, QStringLiteral("Скрыть кнопки УРВ"));
}

TAnalysisPanel::TAnalysisPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    auto* label = new QLabel(QStringLiteral("Анализ фото в базе ВЛ на дублирование"));
    label->setWordWrap(true);
    addWide(f, label);
    run = button(f, QStringLiteral("Выполнить"));
    run->setAccessibleDescription(label->text());
}

TServicePanel::TServicePanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    screenImage = button(f, QStringLiteral("Сменить заставку"));
    logo = button(f, QStringLiteral("Сменить логотип"));
    localAddress = addressList(f);
    upgrade = button(f, QStringLiteral("Перепрошить"));
    findKey = button(f, QStringLiteral("Проверить ключ"));
    key = line(QString());
    key->setAccessibleName(QStringLiteral("Ключ"));
    addWide(f, key);
    deleteKey = button(f, QStringLiteral("Удалить ключ"));
}

void TServicePanel::refreshLocalAddresses() { fillAddresses(localAddress); }

TQrPanel::TQrPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    localAddress = addressList(f);
    configure = button(f, QStringLiteral("Сконфигурировать"));
}

void TQrPanel::refreshLocalAddresses() { fillAddresses(localAddress); }

namespace {

// The port of the tool's own firmware server that terminals are sent to.
constexpr quint16 kFirmwarePort = 8091;

const QString kNoAnalysisTerminal = QStringLiteral("Не выбраны терминалы для анализа");
// Without an address of this workstation the terminal would be given a URL without a host.
const QString kNoFirmwareAddress =
    QStringLiteral("Не выбран локальный адрес: терминалу неоткуда загрузить прошивку. Подключите компьютер к сети "
                   "терминалов и откройте группу «Сервисные функции» заново.");
const QString kNoQrAddress =
    QStringLiteral("Не выбран локальный адрес: терминалам некуда отправлять QR-коды. Подключите компьютер к сети "
                   "терминалов и откройте группу «Проверка Covid QR-кодов» заново.");

}  // namespace

// --- "Дополнительные функции" ---

void TExtraPanel::attach(TPanelHost& host)
{
    m_host = &host;
    connect(showAttendance, &QPushButton::clicked, this, [this] { sendAttendance(true); });
    connect(hideAttendance, &QPushButton::clicked, this, [this] { sendAttendance(false); });
}

void TExtraPanel::sendAttendance(bool on)
{
    if (!m_host)
        return;
    m_host->setAttendanceStatus(on);
    m_host->RunBatch(TBatchOp::BoAttendance, false);
}

// --- "Анализ базы ВЛ" ---

void TAnalysisPanel::attach(TPanelHost& host)
{
    m_host = &host;
    connect(run, &QPushButton::clicked, this, &TAnalysisPanel::runClick);
}

void TAnalysisPanel::runClick()
{
    if (!m_host)
        return;
    if (m_host->terminals().tickedRows().isEmpty()) {
        m_host->dialogs().ErrorMessage(kNoAnalysisTerminal);
        return;
    }
    // The photo-uniqueness analysis window opens here, modally, for the ticked terminals.
}

// --- "Сервисные функции" ---

void TServicePanel::attach(TPanelHost& host)
{
    m_host = &host;
    connect(screenImage, &QPushButton::clicked, this, &TServicePanel::screenImageClick);
    connect(logo, &QPushButton::clicked, this, &TServicePanel::logoClick);
    connect(upgrade, &QPushButton::clicked, this, &TServicePanel::upgradeClick);
    // The runs read the key field themselves.
    connect(findKey, &QPushButton::clicked, this, [this] {
        if (m_host)
            m_host->RunBatch(TBatchOp::BoFindPerson, false);
    });
    connect(deleteKey, &QPushButton::clicked, this, [this] {
        if (m_host)
            m_host->RunBatch(TBatchOp::BoDeletePersons, false);
    });
}

QString TServicePanel::chooseFile(const QString& title) const
{
    const QStringList files = m_host->dialogs().OpenFiles(title, false);
    if (files.isEmpty())
        return {};
    const QFileInfo file(files.first());
    return file.isFile() ? file.absoluteFilePath() : QString();
}

void TServicePanel::screenImageClick()
{
    if (!m_host)
        return;
    const QString path = chooseFile(QStringLiteral("Выберите Файл заставки"));
    if (path.isEmpty())
        return;
    m_host->setScreenSaverFile(path);
    // The screen-saver settings of the recognition group first, so the picture shows as set there.
    m_host->RunBatch(TBatchOp::BoScreenSaverTime, false, [this](bool stopped) {
        if (!stopped)
            m_host->RunBatch(TBatchOp::BoScreenImage, false);
    });
}

void TServicePanel::logoClick()
{
    if (!m_host)
        return;
    const QString path = chooseFile(QStringLiteral("Выберите Файл логотипа"));
    if (path.isEmpty())
        return;
    m_host->setLogoFile(path);
    m_host->RunBatch(TBatchOp::BoLogo, false);
}

void TServicePanel::upgradeClick()
{
    if (!m_host)
        return;
    const int row = m_host->currentRow();
    if (row < 0)
        return;
    const QString address = m_host->terminals().terminal(row).ip;
    const QString host = localAddress->currentText();
    if (host.isEmpty()) {
        m_host->dialogs().ErrorMessage(kNoFirmwareAddress);
        return;
    }
    if (!m_host->dialogs().ConfirmMessage(QStringLiteral("Обновить прошивку терминала ") + address + QStringLiteral(" ?")))
        return;
    const QString path = chooseFile(QStringLiteral("Выберите Файл прошивки"));
    if (path.isEmpty())
        return;
    m_host->firmwareServer().SetFw(path);
    const QString name = QFileInfo(path).fileName();
    // The answer is not looked at: a refusal leaves the client's line in the log pane.
    m_host->RunOnTerminal(
        address, [name, host](TVlFaceDriver& client) { client.DeviceUpgrade(name, host, kFirmwarePort); }, {});
}

// --- "Проверка Covid QR-кодов" ---

void TQrPanel::attach(TPanelHost& host)
{
    m_host = &host;
    connect(configure, &QPushButton::clicked, this, &TQrPanel::configureClick);
}

void TQrPanel::configureClick()
{
    if (!m_host)
        return;
    if (localAddress->currentText().isEmpty()) {
        m_host->dialogs().ErrorMessage(kNoQrAddress);
        return;
    }
    // The terminal addressed last is the template; a failed fetch keeps the record in hand, and
    // an answer the record cannot take must not end the worker thread.
    m_host->RunOnClient(
        [](TVlFaceDriver& c) {
            try {
                c.GetDeviceConfig();
            } catch (const std::exception& e) {
                if (c.OnLog())
                    c.OnLog()(TFdObj::FdFaceDriver, c.DrviverIp() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
        },
        [this](bool stopped) {
            if (stopped)
                return;
            m_host->setScreenSaverMinutes(60);
            writeConfig();
            m_host->RunBatch(TBatchOp::BoConfig, false, [this](bool stopped) {
                if (!stopped)
                    m_host->RunBatch(TBatchOp::BoQRCallback, false);
            });
        });
}

void TQrPanel::writeConfig()
{
    TAnsw_DeviceConfig& c = m_host->client().Config();
    c.SetDisplayModStrangerContent(QStringLiteral("Неизвестный"));
    c.SetisRecognitionOpen(1);
    c.SetRecModeCardEnable(1);
    c.SetRecModeCardFaceEnable(1);
    c.SetRecModeFaceEnable(1);
    c.SetrecModePasswordEnable(1);
    c.SetrecModeQREnable(2);
    c.SetrecModeQRCodeComparison(1);
    c.SetrecModePwdCardEnable(1);
}
