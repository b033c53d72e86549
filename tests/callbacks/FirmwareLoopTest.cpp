// The whole loop on loopback: the terminal client tells a simulated terminal where the
// firmware and the callback addresses are, the terminal fetches from and posts to the server.
#include "SimOutbound.h"
#include "TerminalSim.h"
#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

using namespace std::chrono_literals;

namespace {

class FirmwareLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVlFaceDriverHttpServer::Options o;
        o.address = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick the port; server->Port() later gives the port actually
        // bound.
        o.port = 0;
        server = std::make_unique<TVlFaceDriverHttpServer>(o);
        ASSERT_TRUE(server->IsListening());
        // Events are stored under the mutex and waiters are woken, because waitForEvent reads them
        // from the test's thread.
        server->SetOnCallBack([this](TFdCallBackType type, const QString&, const QStringList&, const QStringList& body) {
            std::lock_guard lock(mutex);
            events.push_back({type, body});
            cond.notify_all();
        });

        TerminalSim::Options so;
        so.address = QStringLiteral("127.0.0.1");
        so.port = 0;
        sim = std::make_unique<TerminalSim>(so);
        ASSERT_TRUE(sim->start());
        driver.SetDrviverIp(sim->hostPort());
        // The client uses the simulator's own password, so its commands are accepted.
        driver.SetDrviverPass(sim->password());
    }

    // Reads the simulator's state anew on each call and returns one member as an object, which is
    // empty if the member is missing.
    QJsonObject simState(const char* member) const
    {
        return QJsonDocument::fromJson(sim->stateJson().toUtf8()).object().value(QLatin1String(member)).toObject();
    }

    // Waits up to five seconds for any stored event of the given type, copies the first matching
    // body, and returns false on timeout.
    bool waitForEvent(TFdCallBackType type, QStringList* body = nullptr)
    {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, 5s, [&] {
            for (const auto& [t, b] : events)
                if (t == type) {
                    if (body)
                        *body = b;
                    return true;
                }
            return false;
        });
    }

    std::unique_ptr<TVlFaceDriverHttpServer> server;
    std::unique_ptr<TerminalSim> sim;
    TVlFaceDriver driver{3000};
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<TFdCallBackType, QStringList>> events;
};

TEST_F(FirmwareLoopTest, UpgradedTerminalFetchesTheWholeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vl_fw_2.1.bin"));
    // The size is 3 MiB plus 17 bytes, and each byte is computed from its index, so a lost,
    // repeated or reordered piece changes the size or the SHA-256 checked below.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // The server now serves this file to the terminal's fetch.
    server->SetFw(path);

    // The client passes the terminal the file name and this server's host and port; the terminal
    // then fetches the file on its own.
    ASSERT_TRUE(driver.DeviceUpgrade(QStringLiteral("vl_fw_2.1.bin"), QStringLiteral("127.0.0.1"), server->Port()))
        << driver.LastErrCode().toStdString();
    QElapsedTimer t;
    t.start();
    // Polls every 20 ms while the status is "fetching", for at most ten seconds; after that, the
    // status must be "done".
    while (simState("firmware").value(QLatin1String("status")).toString() == QLatin1String("fetching") && t.elapsed() < 10000)
        std::this_thread::sleep_for(20ms);
    const QJsonObject fw = simState("firmware");
    EXPECT_EQ(fw.value(QLatin1String("status")).toString(), QStringLiteral("done"));
    EXPECT_EQ(fw.value(QLatin1String("size")).toInteger(), content.size());
    // The hash of what the terminal received must equal the hash of the file written.
    EXPECT_EQ(fw.value(QLatin1String("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
}

// The file name travels inside the address the terminal fetches; whatever it holds, the
// terminal reaches the server and gets the file.
struct FirmwareNameCase {
    const char* name;
    const char16_t* file;
    const char* urlEnd;  // as the terminal was given it
};
void PrintTo(const FirmwareNameCase& c, std::ostream* os) { *os << c.name; }
class FirmwareNameTest : public FirmwareLoopTest, public ::testing::WithParamInterface<FirmwareNameCase> {};

TEST_P(FirmwareNameTest, TerminalFetchesTheFile)
{
    QTemporaryDir dir;
    // The name is built from UTF-16, so the Cyrillic case reaches the server as real characters.
    const QString name = QString::fromUtf16(GetParam().file);
    const QString path = dir.filePath(name);
    const QByteArray content = QByteArray("firmware ").repeated(1000);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    server->SetFw(path);

    ASSERT_TRUE(driver.DeviceUpgrade(name, QStringLiteral("127.0.0.1"), server->Port())) << driver.LastErrCode().toStdString();
    QElapsedTimer t;
    t.start();
    while (simState("firmware").value(QLatin1String("status")).toString() == QLatin1String("fetching") && t.elapsed() < 10000)
        std::this_thread::sleep_for(20ms);
    const QJsonObject fw = simState("firmware");
    // The URL end checks how the name was escaped, and the status and size check that the escaped
    // URL still found the file.
    EXPECT_TRUE(fw.value(QLatin1String("url")).toString().endsWith(QLatin1String(GetParam().urlEnd)))
        << fw.value(QLatin1String("url")).toString().toStdString();
    EXPECT_EQ(fw.value(QLatin1String("status")).toString(), QStringLiteral("done"));
    EXPECT_EQ(fw.value(QLatin1String("size")).toInteger(), content.size());
}

// A blank, #, ? and % would each break the URL unescaped, so they arrive as %20, %23, %3F and %25;
// the Cyrillic name arrives as its percent-encoded UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, FirmwareNameTest,
    ::testing::Values(FirmwareNameCase{"Plain", u"fw-2.3.bin", "/GetFw/fw-2.3.bin"},
                      FirmwareNameCase{"BlankHashQuestionPercent", u"vl fw#2?100%.bin", "/GetFw/vl%20fw%232%3F100%25.bin"},
                      FirmwareNameCase{"Cyrillic", u"прошивка.bin", "/GetFw/%D0%BF%D1%80%D0%BE%D1%88%D0%B8%D0%B2%D0%BA%D0%B0.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareLoopTest, TerminalPostsHeartbeatsAndEventsToTheServer)
{
    // The heartbeat and event addresses are both set on the terminal before it starts posting.
    ASSERT_TRUE(driver.SetDeviceHeartBeat(QStringLiteral("127.0.0.1"), server->Port()));
    ASSERT_TRUE(driver.SetEventCallBack(QStringLiteral("127.0.0.1"), server->Port()));
    sim->startHeartbeat(1);
    QStringList beat;
    EXPECT_TRUE(waitForEvent(TFdCallBackType::DeviceHeartBeat, &beat));
    // The first element of the heartbeat body must carry the terminal's deviceKey.
    EXPECT_TRUE(beat.value(0).contains(QLatin1String("deviceKey"))) << beat.join('|').toStdString();

    ASSERT_TRUE(sim->postEvent(R"({"personId":"7"})"));
    QStringList body;
    EXPECT_TRUE(waitForEvent(TFdCallBackType::EventCallBack, &body));
    // The event body reaches the callback unchanged, as a single element.
    EXPECT_EQ(body, QStringList{QStringLiteral(R"({"personId":"7"})")});
}

struct UrlCase {
    const char* name;
    const char* url;
    bool loopback;
};

class OutboundUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OutboundUrlTest, OnlyLoopbackHttpIsReached)
{
    // Only plain http to a literal loopback address counts: localhost is not resolved, and https
    // or a bare path is refused.
    EXPECT_EQ(SimOutbound::isLoopbackUrl(QString::fromLatin1(GetParam().url)), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OutboundUrlTest,
    ::testing::Values(UrlCase{"Loopback", "http://127.0.0.1:8091/GetFw/a.bin", true},
                      UrlCase{"OtherLoopback", "http://127.0.0.5:8091/EventCallBack", true},
                      UrlCase{"LoopbackV6", "http://[::1]:8091/GetFw/a.bin", true},
                      UrlCase{"PrivateNetwork", "http://192.168.1.10:8091/GetFw/a.bin", false},
                      UrlCase{"NameNotResolved", "http://localhost:8091/GetFw/a.bin", false},
                      UrlCase{"Https", "https://127.0.0.1:8091/GetFw/a.bin", false},
                      UrlCase{"NotAUrl", "GetFw/a.bin", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
