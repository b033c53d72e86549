#include "WindowTestSupport.h"

#include "Conf.h"
#include "VlFaceDriver.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

std::unique_ptr<TerminalSimFarm> startTerminalsOn8090(int count)
{
    // Tests run in parallel processes: each takes a block at random and moves on when a
    // terminal of the block cannot bind.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto farm = std::make_unique<TerminalSimFarm>();
        const quint32 b = QRandomGenerator::global()->bounded(20, 250);
        const quint32 c = QRandomGenerator::global()->bounded(1, 200);
        const QString first = QStringLiteral("127.%1.%2.2").arg(b).arg(c);
        if (farm->start(count, first, 8090, QStringLiteral("58061937")))
            return farm;
    }
    ADD_FAILURE() << "no free loopback block for simulated terminals";
    return nullptr;
}

nlohmann::json stateOf(const TerminalSim& sim) { return nlohmann::json::parse(sim.stateJson().toStdString()); }

QStringList personIds(const TerminalSim& sim)
{
    QStringList ids;
    const nlohmann::json state = stateOf(sim);
    for (const nlohmann::json& p : state["persons"])
        ids << QString::fromStdString(p["id"].get<std::string>());
    return ids;
}

void addPerson(const TerminalSim& sim, const QString& id)
{
    TVlFaceDriver client(2000);
    client.SetDrviverIp(sim.hostPort());
    TAnsw_Person person;
    person.SetId(id);
    person.SetName(QStringLiteral("P") + id);
    ASSERT_TRUE(client.PersonCreate(person)) << client.LastErrCode().toStdString();
}

void CommandLog::attach(TerminalSim& sim)
{
    sim.setCommandHook([this](const QString& path, const std::vector<std::pair<QString, QString>>& fields) {
        QStringList lines;
        for (const auto& [name, value] : fields)
            lines << name + QLatin1Char('=') + value;
        std::lock_guard lock(m_mutex);
        m_commands.append({path, lines});
    });
}

QStringList CommandLog::paths() const
{
    std::lock_guard lock(m_mutex);
    QStringList p;
    for (const auto& c : m_commands)
        p << c.first;
    return p;
}

QList<std::pair<QString, QStringList>> CommandLog::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

int CommandLog::count(const QString& path) const { return int(paths().count(path)); }

TForm1Options WindowFixture::options(int timeoutMs) const
{
    TForm1Options o;
    o.appDataFolder = dir.path();
    o.preferencesFile = dir.filePath(QStringLiteral("window.ini"));
    o.dialogs = dialogs;
    o.serverPort = 0;
    o.timeoutMs = timeoutMs;
    o.discoveryTimeoutMs = 5000;
    o.programFolder = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(o.programFolder);
    o.openUrl = [this](const QUrl& url) { openedUrls << url; };
    return o;
}

void WindowFixture::open(int timeoutMs)
{
    window = std::make_unique<TForm1>(options(timeoutMs));
    window->show();
}

void WindowFixture::reopen()
{
    window->close();
    window.reset();
    open();
}

bool WindowFixture::waitIdle(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return !window->isRunning(); }, timeoutMs);
}

void WindowFixture::addRow(const QString& address) const
{
    TDriverInfo info;
    info.ip = address;
    window->terminalList()->PutTerminalRow(info);
}

QString WindowFixture::cell(int row, int column) const { return list().cellText(row, column); }

QString WindowFixture::state(int row) const { return cell(row, list().GridCols().info); }

QString WindowFixture::settingsFile() const { return confFilePath(dir.path()); }

int main(int argc, char** argv)
{
    // Headless by design, also when the test list is read at build time.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
