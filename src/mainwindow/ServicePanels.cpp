#include "ServicePanels.h"

#include "AnalysisWindow.h"
#include "DateTimeText.h"
#include "Dialogs.h"
#include "PanelHost.h"
#include "Platform.h"
#include "TerminalListModel.h"
#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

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
    // Simulated terminals on this machine reach the workstation only there.
    list->addItem(QStringLiteral("127.0.0.1"));
    list->setCurrentIndex(0);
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
    upgradeTicked = button(f, QStringLiteral("Перепрошить отмеченные"));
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

const QString kNoTerminal = QStringLiteral("Не выбран ни один терминал");

// The host of a row's address ("127.0.0.2", "127.0.0.2:8090", "[::1]:8090").
QString hostPart(const QString& address)
{
    if (!QHostAddress(address).isNull())
        return address;
    const QUrl url(QStringLiteral("http://") + address);
    return url.isValid() && !url.host().isEmpty() ? url.host() : address;
}

bool sameHost(const QString& a, const QString& b)
{
    const QString hostA = hostPart(a);
    const QString hostB = hostPart(b);
    const QHostAddress addressA(hostA);
    const QHostAddress addressB(hostB);
    if (!addressA.isNull() && !addressB.isNull())
        return addressA.isEqual(addressB, QHostAddress::TolerantConversion);
    return hostA.compare(hostB, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Follows the terminals of one "Перепрошить отмеченные" until each has fetched the whole file
// or its time is up, and shows that in their rows. Lives on the user-interface thread; the
// server's request threads and the run's workers reach it only through the relay, which it
// cuts when it goes, so that nothing is posted to it once it is being destroyed.
class TFirmwareWatcher : public QObject {
public:
    TFirmwareWatcher(TTerminalListModel& rows, int limitMs, QObject* parent)
        : QObject(parent), m_rows(rows), m_limitMs(limitMs), m_relay(std::make_shared<Relay>())
    {
        m_relay->target = this;
    }
    ~TFirmwareWatcher() override
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }

    // For the server: a complete download, with the downloader's address; any thread.
    TVlFaceDriverHttpServer::FirmwareSentProc downloadReport() const
    {
        return [relay = m_relay](const QString& ip, qint64) {
            post(relay, [ip, at = currentDateTimeText()](TFirmwareWatcher& w) { w.downloaded(ip, at); });
        };
    }
    // For the run's workers: the terminal at `ip` took the request; any thread.
    std::function<void(const QString& ip)> acceptReport() const
    {
        return [relay = m_relay, limitMs = m_limitMs](const QString& ip) {
            post(relay, [ip, deadline = QDeadlineTimer(limitMs)](TFirmwareWatcher& w) { w.accepted(ip, deadline); });
        };
    }
    // The run has ended, so every row shows what the run wrote: news can go on top of it now
    // without being overwritten by the run.
    void runEnded()
    {
        m_runEnded = true;
        for (size_t i = 0; i < m_watched.size(); ++i)
            settle(i);
    }

private:
    struct Relay {
        std::mutex mutex;
        TFirmwareWatcher* target = nullptr;
    };
    struct Watched {
        QString ip;
        QDeadlineTimer deadline;
        QString loadedAt;  // when its download was reported; empty while it has none
        bool done = false;
    };

    template <typename F>
    static void post(const std::shared_ptr<Relay>& relay, F f)
    {
        std::lock_guard lock(relay->mutex);
        if (TFirmwareWatcher* w = relay->target)
            QMetaObject::invokeMethod(w, [w, f = std::move(f)] { f(*w); }, Qt::QueuedConnection);
    }

    void accepted(const QString& ip, QDeadlineTimer deadline)
    {
        m_watched.push_back(Watched{ip, deadline, {}, false});
        // A small file can be fetched before the terminal's answer to the request comes back.
        for (qsizetype i = 0; i < m_unclaimed.size(); ++i) {
            if (sameHost(ip, m_unclaimed[i].first)) {
                m_watched.back().loadedAt = m_unclaimed.takeAt(i).second;
                break;
            }
        }
        if (m_runEnded)
            settle(m_watched.size() - 1);
    }

    // One download accounts for one terminal: rows that share an address (terminals behind one
    // router) are taken in the order they took the request.
    void downloaded(const QString& from, const QString& at)
    {
        for (size_t i = 0; i < m_watched.size(); ++i) {
            Watched& w = m_watched[i];
            if (!w.done && w.loadedAt.isEmpty() && sameHost(w.ip, from)) {
                w.loadedAt = at;
                if (m_runEnded)
                    settle(i);
                return;
            }
        }
        m_unclaimed.append({from, at});
    }

    void settle(size_t i)
    {
        Watched& w = m_watched[i];
        if (w.done)
            return;
        if (!w.loadedAt.isEmpty()) {
            w.done = true;
            show(w.ip, QStringLiteral("Прошивка загружена ") + w.loadedAt);
            return;
        }
        QTimer::singleShot(std::max<qint64>(0, w.deadline.remainingTime()), this, [this, i] {
            Watched& late = m_watched[i];
            if (late.done || !late.loadedAt.isEmpty())
                return;
            late.done = true;
            show(late.ip, QStringLiteral("Ошибка ") + currentDateTimeText());
        });
    }

    // Only a row still listed: a removed terminal does not come back.
    void show(const QString& ip, const QString& text)
    {
        for (int r = 0; r < m_rows.terminalCount(); ++r) {
            if (m_rows.terminal(r).ip == ip) {
                TDriverInfo info;
                info.ip = ip;
                info.info = text;
                m_rows.PutTerminalRow(info);
                return;
            }
        }
    }

    TTerminalListModel& m_rows;
    const int m_limitMs;
    std::shared_ptr<Relay> m_relay;
    std::vector<Watched> m_watched;                  // in the order the terminals took the request
    QList<std::pair<QString, QString>> m_unclaimed;  // downloads no row has taken yet: address, time
    bool m_runEnded = false;
};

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
    // One window for the whole run of the program, made on first use.
    if (!m_form3)
        m_form3 = new TForm3(*m_host, window());
    m_form3->show();
    m_form3->raise();
    m_form3->activateWindow();
}

// --- "Сервисные функции" ---

void TServicePanel::attach(TPanelHost& host)
{
    m_host = &host;
    connect(screenImage, &QPushButton::clicked, this, &TServicePanel::screenImageClick);
    connect(logo, &QPushButton::clicked, this, &TServicePanel::logoClick);
    connect(upgrade, &QPushButton::clicked, this, &TServicePanel::upgradeClick);
    connect(upgradeTicked, &QPushButton::clicked, this, &TServicePanel::upgradeTickedClick);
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

QString TServicePanel::confirmFirmware(const QString& question) const
{
    if (localAddress->currentText().isEmpty()) {
        m_host->dialogs().ErrorMessage(kNoFirmwareAddress);
        return {};
    }
    if (!m_host->dialogs().ConfirmMessage(question))
        return {};
    return chooseFile(QStringLiteral("Выберите Файл прошивки"));
}

quint16 TServicePanel::firmwarePort() const
{
    // Where the server really listens (tests run it on a free port); where it is meant to
    // listen when it could not.
    const TVlFaceDriverHttpServer& server = m_host->firmwareServer();
    return server.IsListening() ? server.Port() : kFirmwarePort;
}

void TServicePanel::upgradeClick()
{
    if (!m_host)
        return;
    const int row = m_host->currentRow();
    if (row < 0)
        return;
    const QString address = m_host->terminals().terminal(row).ip;
    const QString path = confirmFirmware(QStringLiteral("Обновить прошивку терминала ") + address + QStringLiteral(" ?"));
    if (path.isEmpty())
        return;
    m_host->firmwareServer().SetFw(path);
    const QString name = QFileInfo(path).fileName();
    const QString host = localAddress->currentText();
    const quint16 port = firmwarePort();
    // The answer is not looked at: a refusal leaves the client's line in the log pane.
    m_host->RunOnTerminal(
        address, [name, host, port](TVlFaceDriver& client) { client.DeviceUpgrade(name, host, port); }, {});
}

void TServicePanel::upgradeTickedClick()
{
    if (!m_host)
        return;
    // Asking and choosing a file would be for nothing.
    if (m_host->terminals().tickedRows().isEmpty()) {
        m_host->dialogs().ErrorMessage(kNoTerminal);
        return;
    }
    const QString path = confirmFirmware(QStringLiteral("Обновить прошивку отмеченных терминалов ?"));
    if (path.isEmpty())
        return;
    m_host->firmwareServer().SetFw(path);
    const QString name = QFileInfo(path).fileName();
    const QString host = localAddress->currentText();
    const quint16 port = firmwarePort();

    // Downloads of an earlier run no longer count.
    delete m_firmwareWatcher;
    auto* watcher = new TFirmwareWatcher(m_host->terminals(), m_firmwareFetchLimitMs, this);
    m_firmwareWatcher = watcher;
    m_host->firmwareServer().SetOnFirmwareSent(watcher->downloadReport());
    const auto accepted = watcher->acceptReport();
    m_host->RunOnRows(
        [name, host, port, accepted](TVlFaceDriver& client, const QString& ip) {
            TBatchRowResult r;
            r.info.ip = ip;
            r.updateRow = true;
            r.ok = client.DeviceUpgrade(name, host, port);
            if (r.ok)
                accepted(ip);
            r.info.info = (r.ok ? QStringLiteral("Прошивка отправлена ") : QStringLiteral("Ошибка ")) + currentDateTimeText();
            return r;
        },
        [watcher = QPointer<TFirmwareWatcher>(watcher)](bool) {
            if (watcher)
                watcher->runEnded();
        });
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
    // The terminal addressed last is the template for every ticked one. A failed fetch (also an
    // answer the record cannot take, which the run turns into a log line) keeps the record in hand.
    m_host->RunOnClient([](TVlFaceDriver& c) { c.GetDeviceConfig(); },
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
