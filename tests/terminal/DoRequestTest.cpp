/*
 * Drives the driver's request core against local HTTP peers and checks what each call sends and
 * how it judges the answer. Most tests use the DoRequestTest fixture: a CaptureServer records each
 * request, Driver opens up DoRequest, and LogSink collects the log lines. A test sets the server's
 * answer, calls DoRequest once and then inspects server.last(), LastErrCode, LastPersonName and
 * the log. RawPeer and a hand-built trickling server act as peers that stall, cut or drip the
 * answer, to check timeouts and that they are restored. Every test builds its own instances, so no
 * state carries over between tests.
 */
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

// Exposes the request core, as every operation reaches it, to the tests.
class Driver : public TVlFaceDriver {
public:
    using TVlFaceDriver::DoRequest;
    using TVlFaceDriver::TVlFaceDriver;
};

// Collects every log message the driver emits; the returned callback captures this, so the sink
// must stay alive for as long as the driver may log.
struct LogSink {
    QStringList lines;
    TFdLogProc proc()
    {
        return [this](TFdObj obj, const QString& mes) {
            // Every message under test is expected to come from the face driver object itself.
            EXPECT_EQ(obj, TFdObj::FdFaceDriver);
            lines << mes;
        };
    }
};

class DoRequestTest : public ::testing::Test {
protected:
    CaptureServer server;
    // The one constructor argument sets both the connect and the read timeout, as the
    // DriverAddress test shows for 8000.
    Driver driver{2000};
    LogSink log;

    void SetUp() override
    {
        // The capture server's host:port already carries a port, so the driver uses it as given
        // instead of appending its default one.
        driver.SetDrviverIp(server.hostPort());
        driver.SetOnLog(log.proc());
    }
};

}  // namespace

TEST(DriverAddress, PortAppendedOnlyWhenMissing)
{
    Driver d(8000);
    // With no port in the address, Address appends :8090 while DrviverIp keeps only the host.
    d.SetDrviverIp(QStringLiteral("10.0.0.5"));
    EXPECT_EQ(d.Address(), QStringLiteral("10.0.0.5:8090"));
    EXPECT_EQ(d.DrviverIp(), QStringLiteral("10.0.0.5"));
    // An explicit port is kept in Address, but DrviverIp still strips it.
    d.SetDrviverIp(QStringLiteral("10.0.0.5:9000"));
    EXPECT_EQ(d.Address(), QStringLiteral("10.0.0.5:9000"));
    EXPECT_EQ(d.DrviverIp(), QStringLiteral("10.0.0.5"));
    // Defaults of a fresh driver: the built-in password, both timeouts from the constructor, and
    // no photo shrinking.
    EXPECT_EQ(d.DrviverPass(), QStringLiteral("58061937"));
    EXPECT_EQ(d.ConnectTimeout(), 8000);
    EXPECT_EQ(d.ReadTimeout(), 8000);
    EXPECT_FALSE(d.CheckPhoto());
}

TEST_F(DoRequestTest, FieldsTravelInOrderAndIntact)
{
    // The values mix characters that mean something in form bodies and base64 (+, /, =, CR LF)
    // with non-ASCII text, so each value must be encoded apart from the & and = that separate
    // fields.
    const QString base64 = QStringLiteral("QUJD+/==\r\nREVG");
    const QString json = QStringLiteral(R"({"a":"x=y&z","b":"Вход"})");
    // A password containing & and = must still arrive as one field.
    driver.SetDrviverPass(QStringLiteral("p&ss=1"));
    ASSERT_TRUE(driver.DoRequest(TVlCommand::Face, {QStringLiteral("personId=42"), QStringLiteral("faceId="),
                                                    QStringLiteral("base64=") + base64, QStringLiteral("isEasyWay=") + json}));
    const auto r = server.last();
    EXPECT_EQ(r.method, QStringLiteral("POST"));
    EXPECT_EQ(r.target, QStringLiteral("/face"));
    EXPECT_EQ(r.contentType, QStringLiteral("application/x-www-form-urlencoded"));
    // The password always leads, followed by the caller's fields in the order given; an empty
    // value such as faceId= still travels.
    EXPECT_EQ(r.fieldLines(), (QStringList{QStringLiteral("pass=p&ss=1"), QStringLiteral("personId=42"),
                                           QStringLiteral("faceId="), QStringLiteral("base64=") + base64,
                                           QStringLiteral("isEasyWay=") + json}));
}

TEST_F(DoRequestTest, GetSendsFieldsInQueryAndPutInBody)
{
    // NewFindRecords is a GET: its fields go in the query string, so the body stays empty, in the
    // same pass-first order.
    ASSERT_TRUE(driver.DoRequest(TVlCommand::NewFindRecords, {QStringLiteral("personId=-1"), QStringLiteral("startTime=2024-03-01 08:05:09"),
                                                              QStringLiteral("endTime=0"), QStringLiteral("order=1")}));
    auto r = server.last();
    EXPECT_EQ(r.method, QStringLiteral("GET"));
    EXPECT_EQ(r.path, QStringLiteral("/newFindRecords"));
    EXPECT_TRUE(r.rawBody.isEmpty());
    EXPECT_EQ(r.fieldLines(), (QStringList{QStringLiteral("pass=58061937"), QStringLiteral("personId=-1"),
                                           QStringLiteral("startTime=2024-03-01 08:05:09"), QStringLiteral("endTime=0"),
                                           QStringLiteral("order=1")}));

    // A PUT command carries its fields the same way as a POST.
    ASSERT_TRUE(driver.DoRequest(TVlCommand::SystemModeIcon, {QStringLiteral("isShow=true")}));
    r = server.last();
    EXPECT_EQ(r.method, QStringLiteral("PUT"));
    EXPECT_EQ(r.path, QStringLiteral("/device/systemModeIcon"));
    EXPECT_EQ(r.fieldLines(), (QStringList{QStringLiteral("pass=58061937"), QStringLiteral("isShow=true")}));
}

TEST_F(DoRequestTest, EveryRowGoesToItsPathWithItsMethod)
{
    // Walks the whole command table, so a row with a wrong method or path fails here; with no
    // fields given, only the password is sent.
    for (const TVlCommandRow& row : commandTable()) {
        ASSERT_TRUE(driver.DoRequest(row.command)) << row.path.toStdString();
        const auto r = server.last();
        EXPECT_EQ(r.method, methodName(row.method)) << row.path.toStdString();
        EXPECT_EQ(r.path, row.path);
        EXPECT_EQ(r.fieldLines(), QStringList{QStringLiteral("pass=58061937")});
    }
    // Exactly one request per call: a retry or a duplicate send would push the count above the
    // table size.
    EXPECT_EQ(server.requests().size(), commandTable().size());
}

TEST_F(DoRequestTest, DataMemberComesBackAsJsonText)
{
    struct Case {
        const char* body;
        const char* data;
    };
    // Each case pairs an answer with the text expected back: strings keep their quotes, numbers
    // and null come back as written, and objects and arrays come back as JSON text.
    for (const Case& c : {Case{R"({"success":true,"data":"AB12"})", "\"AB12\""},
                          Case{R"({"success":true,"data":0.8734})", "0.8734"},
                          Case{R"({"success":true,"data":{"displayModContent":"Привет"}})", R"({"displayModContent":"Привет"})"},
                          Case{R"({"success":true,"data":[1,2]})", "[1,2]"},
                          Case{R"({"success":true,"data":null})", "null"}}) {
        server.setAnswerBody(QByteArray(c.body));
        // The out-parameter starts with a marker so that a value left unwritten shows.
        QString data = QStringLiteral("untouched");
        ASSERT_TRUE(driver.DoRequest(TVlCommand::DeviceConfig, {}, data)) << c.body;
        EXPECT_EQ(data, QString::fromUtf8(c.data)) << c.body;
    }
    // Without a data member the call still succeeds but leaves the caller's string as it was.
    server.setAnswerBody(R"({"success":true})");
    QString data = QStringLiteral("untouched");
    ASSERT_TRUE(driver.DoRequest(TVlCommand::DeviceConfig, {}, data));
    EXPECT_EQ(data, QStringLiteral("untouched"));
    // Successful calls log nothing.
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(DoRequestTest, RefusalSetsCodeAndLogsAddressWithCatalogueText)
{
    server.setAnswerBody(R"({"code":"LAN_EXP-1001","msg":"...","result":1,"success":false})");
    // A false success fails the call, LastErrCode takes the envelope's code, and the log line is
    // the address, the catalogue sentence for that code and the pending person name in brackets.
    driver.SetLastPersonName(QStringLiteral("Sample Person"));
    EXPECT_FALSE(driver.DoRequest(TVlCommand::RestartDevice));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1001"));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], server.hostPort() + QStringLiteral(" Password error, please check its validity [ Sample Person ]"));
    // The person name is consumed by the call, whether it fails or not.
    EXPECT_TRUE(driver.LastPersonName().isEmpty());

    // A later success leaves the code of the failure in place.
    server.setAnswerBody(R"({"code":"LAN_SUS-0","success":true})");
    driver.SetLastPersonName(QStringLiteral("Other"));
    EXPECT_TRUE(driver.DoRequest(TVlCommand::RestartDevice));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1001"));
    EXPECT_TRUE(driver.LastPersonName().isEmpty());
    EXPECT_EQ(log.lines.size(), 1);

    // Success missing, no code: failure with an empty code.
    server.setAnswerBody(R"({"result":1})");
    // With no success member the answer counts as a failure; the empty code looks up to No errors,
    // and since the previous call cleared the name, no bracket is appended.
    EXPECT_FALSE(driver.DoRequest(TVlCommand::RestartDevice));
    EXPECT_EQ(driver.LastErrCode(), QString());
    EXPECT_EQ(log.lines.last(), server.hostPort() + QStringLiteral(" No errors"));
}

TEST_F(DoRequestTest, MissingHardwareInterfaceCountsAsDone)
{
    const QByteArray body = R"({"code":"LAN_EXP-1000","msg":"The resource [/device/setHardWareInterface] does not exist","success":false})";
    server.setAnswerBody(body);
    // This command treats the terminal's missing-resource refusal as done: the result is true, yet
    // the code is still recorded and the raw body is logged ahead of the catalogue text.
    EXPECT_TRUE(driver.DoRequest(TVlCommand::SetHardWareInterface, {QStringLiteral("config={}")}));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1000"));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], server.hostPort() + QLatin1Char(' ') + QString::fromUtf8(body) + QStringLiteral(" Unknown anomaly"));
}

struct StatusCase {
    const char* name;
    int status;
    const char* body;
    const char* code;
    const char* logTail;  // after "ADDR"
};

// Reuses the DoRequestTest fixture with one StatusCase per instance.
class DoRequestStatus : public DoRequestTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DoRequestStatus, JudgedByStatusFirst)
{
    const StatusCase& c = GetParam();
    // Status and body are set together, so each row decides how the HTTP status and the body
    // combine.
    server.setAnswerBody(QByteArray(c.body), c.status);
    EXPECT_FALSE(driver.DoRequest(TVlCommand::SetConfig, {QStringLiteral("config={}")}));
    EXPECT_EQ(driver.LastErrCode(), QString::fromLatin1(c.code));
    ASSERT_EQ(log.lines.size(), 1);
    QString tail = QString::fromUtf8(c.logTail);
    tail.replace(QLatin1String("URL"), QStringLiteral("http://") + server.hostPort() + QStringLiteral("/setConfig"));
    EXPECT_EQ(log.lines[0], server.hostPort() + tail);
}

// Status is judged first. 404, 401 and 502 yield -4, and because the catalogue text of -4 is
// empty, the 404 tail ends in a bare space. Other 5xx answers yield -1 unless the body is a
// terminal envelope, whose code then wins. A 200 answer must be a non-empty JSON object, else -1
// with the reason before Connect error.
INSTANTIATE_TEST_SUITE_P(
    Statuses, DoRequestStatus,
    ::testing::Values(StatusCase{"NotFound", 404, "not found", "-4", " not found "},
                      StatusCase{"BadGateway", 502, "", "-4", " HTTP 502 URL не существует "},
                      StatusCase{"Unauthorized", 401, "", "-4", " HTTP 401 URL не существует "},
                      StatusCase{"ServerErrorNotJson", 500, "oops", "-1", " HTTP 500 Connect error"},
                      StatusCase{"ServerErrorEnvelope", 500, R"({"code":"LAN_EXP-1005","success":false})", "LAN_EXP-1005",
                                 " Device is busy, please try again late"},
                      StatusCase{"ServerErrorPage", 500, "<html>Internal Server Error</html>", "-1", " HTTP 500 Connect error"},
                      StatusCase{"UnavailableNotJson", 503, "busy", "-1", " HTTP 503 Connect error"},
                      StatusCase{"EmptyBody", 200, "", "-1", " empty answer Connect error"},
                      StatusCase{"NotJson", 200, "<html>hello</html>", "-1", " answer not JSON Connect error"},
                      StatusCase{"BareString", 200, R"("ok")", "-1", " answer not a JSON object Connect error"},
                      StatusCase{"BareNumber", 200, "1", "-1", " answer not a JSON object Connect error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoRequestTest, HugeBodyIsJudgedWithoutHarm)
{
    // 50 MiB of non-JSON text must end in a plain -1 failure.
    QByteArray huge(50 * 1024 * 1024, 'x');
    server.setAnswerBody(huge);
    EXPECT_FALSE(driver.DoRequest(TVlCommand::DeviceInformation));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
}

TEST_F(DoRequestTest, AnswerNestedBeyondReasonIsRefusedWithoutHarm)
{
    // A faulty or hostile terminal must not be able to exhaust the stack of the caller.
    const int depth = 1000000;
    // A million nested arrays, placed either under data or under code, are refused before anything
    // reaches the caller's string, so data keeps its marker.
    for (const char* member : {"data", "code"}) {
        const QByteArray body = QByteArray(R"({"success":true,")") + member + "\":" + QByteArray(depth, '[')
            + QByteArray(depth, ']') + "}";
        server.setAnswerBody(body);
        QString data = QStringLiteral("kept");
        EXPECT_FALSE(driver.DoRequest(TVlCommand::DeviceConfig, {}, data)) << member;
        EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
        EXPECT_EQ(data, QStringLiteral("kept"));
    }
    // PrettyPrintJSON treats the same nesting as invalid and returns an empty string.
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QString::fromLatin1(QByteArray(depth, '[') + QByteArray(depth, ']'))), QString());
}

TEST(DoRequestUnlisted, CommandOutsideTheTableSendsNothing)
{
    CaptureServer server;
    Driver driver(1000);
    LogSink log;
    driver.SetOnLog(log.proc());
    driver.SetDrviverIp(server.hostPort());
    // 999 has no row in the command table, so the call fails with -3 before anything is sent.
    EXPECT_FALSE(driver.DoRequest(static_cast<TVlCommand>(999)));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-3"));
    // The catalogue text for -3 starts with a Cyrillic capital Es (U+0421), so the expected line
    // spells it as an escape.
    EXPECT_EQ(log.lines, QStringList{server.hostPort() + QStringLiteral(" \u0421ommand not described")});
    EXPECT_TRUE(server.requests().empty());
}

TEST(DoRequestNoLog, FailureWithoutReceiverStillSetsCodeAndClearsName)
{
    Driver driver(500);
    // No receiver is set, and unusedPort gives a port nobody listens on, so the call fails at
    // connect; setting the code and clearing the name must not depend on a log callback.
    driver.SetDrviverIp(QStringLiteral("127.0.0.1:") + QString::number(unusedPort()));
    driver.SetLastPersonName(QStringLiteral("Somebody"));
    EXPECT_FALSE(driver.DoRequest(TVlCommand::RestartDevice));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
    EXPECT_TRUE(driver.LastPersonName().isEmpty());
}

// A peer that misbehaves at the socket: accepts and stays silent, or announces an answer
// and closes half-way.
class RawPeer {
public:
    enum class Mode { Silent, HalfAnswer };
    // Binds first so that hostPort is known, then serves on its own thread; the wait loop makes
    // sure a test's first request finds the server listening.
    explicit RawPeer(Mode mode) : m_mode(mode)
    {
        // Any POST or GET path goes to answer.
        m_server.Post(".*", [this](const httplib::Request&, httplib::Response& res) { answer(res); });
        m_server.Get(".*", [this](const httplib::Request&, httplib::Response& res) { answer(res); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RawPeer()
    {
        // m_stop is set before stop() so that a Silent handler still in its wait loop can return
        // and the server thread can finish before join.
        m_stop = true;
        m_server.stop();
        m_thread.join();
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    void answer(httplib::Response& res)
    {
        // Silent: accept the request and never write, holding the connection until the peer is
        // destroyed.
        if (m_mode == Mode::Silent) {
            while (!m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        static const std::string body = R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true})";
        // The declared length is the whole body, but only half is written, and returning false
        // aborts the answer, so the client sees a cut body.
        res.set_content_provider(body.size(), "application/json", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write(body.data(), body.size() / 2);
            return false;
        });
    }
    Mode m_mode;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Atomic because the destructor writes it on the test thread while handlers read it on server
    // threads.
    std::atomic<bool> m_stop{false};
};

TEST(DoRequestFaults, SilentPeerTimesOutWithConnectError)
{
    RawPeer peer(RawPeer::Mode::Silent);
    Driver driver(400);
    LogSink log;
    driver.SetOnLog(log.proc());
    driver.SetDrviverIp(peer.hostPort());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(driver.DoRequest(TVlCommand::DeviceInformation));
    // With a 400 timeout against a peer that never answers, the call must give up well before 5 s
    // and log only Connect error.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
    EXPECT_EQ(log.lines, QStringList{peer.hostPort() + QStringLiteral(" Connect error")});
}

TEST(DoRequestFaults, AnswerCutHalfWayIsAConnectError)
{
    RawPeer peer(RawPeer::Mode::HalfAnswer);
    Driver driver(1000);
    driver.SetDrviverIp(peer.hostPort());
    EXPECT_FALSE(driver.DoRequest(TVlCommand::RestartDevice));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
}

TEST(DoRequestFaults, CommandTimeoutsAreRestoredWhateverHappens)
{
    RawPeer silent(RawPeer::Mode::Silent);
    CaptureServer good;
    Driver driver(900);
    const QString nobody = QStringLiteral("127.0.0.1:") + QString::number(unusedPort());
    // Three addresses give three outcomes: a silent peer that times out, a peer that answers, and
    // a port with no listener.
    for (const QString& address : {silent.hostPort(), good.hostPort(), nobody}) {
        driver.SetDrviverIp(address);
        // These commands are expected to use their own timeouts for the call; after each one,
        // whatever the outcome, both timeouts must be back at the instance's 900.
        for (TVlCommand c : {TVlCommand::SetNetInfo, TVlCommand::StartReadCardNo, TVlCommand::StopReadCardNo, TVlCommand::SendData}) {
            driver.DoRequest(c, {QStringLiteral("data=AA==")});
            EXPECT_EQ(driver.ConnectTimeout(), 900) << address.toStdString();
            EXPECT_EQ(driver.ReadTimeout(), 900) << address.toStdString();
        }
    }
}

TEST(DoRequestFaults, StartReadCardNoUsesItsOwnReadTimeout)
{
    // The card reader command waits at most 4 s for its answer, whatever the instance's timeout.
    RawPeer silent(RawPeer::Mode::Silent);
    Driver driver(30000);
    driver.SetDrviverIp(silent.hostPort());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(driver.DoRequest(TVlCommand::StartReadCardNo));
    // Bounds around the 4 s wait: the call must not end early, yet it must end far below the
    // instance's 30000.
    EXPECT_GE(timer.elapsed(), 3500);
    EXPECT_LT(timer.elapsed(), 8000);
    // The instance timeout is back in place afterwards.
    EXPECT_EQ(driver.ReadTimeout(), 30000);
}

TEST(DoRequestFaults, TricklingAnswerIsCutAtTheOverallTimeout)
{
    // Each byte arrives well within the read timeout, the whole answer would take 6 s.
    httplib::Server peer;
    peer.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        static const std::string body = R"({"code":"LAN_SUS-0","success":true,"data":"0123456789012345678901234567890"})";
        // Chunked: offset counts the bytes already sent, and one byte is written per 100 ms until
        // the whole body is out.
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Once the driver hangs up, the write fails, which ends the provider, so stop() and
            // join() need not wait for the rest.
            return sink.write(body.data() + offset, 1);
        });
    });
    const int port = peer.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { peer.listen_after_bind(); });
    while (!peer.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Driver driver(500);
    driver.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(port));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(driver.DoRequest(TVlCommand::DeviceInformation));
    // Each gap stays under the 500 read timeout, so only an overall deadline explains a failure
    // within 2.5 s.
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
    peer.stop();
    thread.join();
}
