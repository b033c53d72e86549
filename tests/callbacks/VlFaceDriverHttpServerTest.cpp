/*
 * Tests the callback HTTP server by sending hand-built request bytes over loopback with RawClient
 * and parsing the raw reply with parseAnswer. Each fixture creates a TVlFaceDriverHttpServer in
 * SetUp from options(), which subclasses override, and installs an EventLog procedure. Events run
 * on server threads, so tests wait on the log instead of reading it directly. With one I/O thread
 * and one event thread, expectNoEventBefore uses a heartbeat as a sentinel to prove that earlier
 * requests raised no event. The suites cover routing, decoding, size and time limits, firmware
 * downloads, malformed requests, startup failure and time conversion.
 */
#include "VlFaceDriverHttpServer.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Body that EventCallBack and IdentifyCallBack answer with; its 27 bytes are checked against
// Content-Length in the first test.
const QByteArray kAck = R"({"result":1,"success":true})";

// One reply as read off the socket; status stays 0 when no complete head arrived, which the
// oversized-head tests accept as a dropped refusal.
struct Answer {
    int status = 0;
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The unparsed bytes are kept so a failing check can print the start of what came back.
    QByteArray raw;

    // Case-insensitive, first match wins; an absent header gives an empty array, which is how
    // tests assert that Content-Range was not sent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// Splits at the first blank line and treats everything after it as the body, ignoring
// Content-Length, so any bytes of a second answer would land in the body too.
Answer parseAnswer(const QByteArray& raw)
{
    Answer a;
    a.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    // Splitting on LF leaves a CR on each line; the trimmed() calls below remove it.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    a.statusLine = lines.value(0).trimmed();
    // Second space-separated field of the status line, so "HTTP/1.1 200 OK" gives 200; a missing
    // field converts to 0.
    a.status = a.statusLine.split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        a.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Skips the four bytes of the CRLFCRLF separator.
    a.body = raw.mid(end + 4);
    return a;
}

// A client that writes exactly the given bytes and reads until the server closes.
class RawClient {
public:
    // Waits up to 2 s for the connection; failure is only recorded, so callers check connected()
    // themselves.
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_connected = m_socket.waitForConnected(2000);
    }
    bool connected() const { return m_connected; }
    void send(const QByteArray& bytes)
    {
        // Loops until the whole buffer has left, so a 16 MB request is fully written before
        // reading starts; a 2 s stall ends the loop without an error.
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(2000)) {
        }
    }
    // Bytes until the peer closes (or the time runs out).
    QByteArray readAll(int timeoutMs = 5000)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Polls in 50 ms steps while the connection is up, so it returns soon after the server
        // closes rather than at the timeout.
        while (m_socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
            m_socket.waitForReadyRead(50);
            out += m_socket.readAll();
        }
        // Picks up bytes that were buffered at the moment the state changed to closed.
        return out + m_socket.readAll();
    }
    // May return fewer than max bytes if the time runs out; callers assert the size.
    QByteArray read(qint64 max, int timeoutMs = 5000)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < max && t.elapsed() < timeoutMs) {
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(50))
                continue;
            // Asks only for the bytes still missing, so the result never exceeds max and the rest
            // stays unread in the socket.
            out += m_socket.read(max - out.size());
        }
        return out;
    }
    // True when the server closed the connection within the time.
    bool closedWithin(int timeoutMs)
    {
        // Reading is what lets the socket notice a close, so the data received here is drained and
        // discarded.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.waitForReadyRead(20);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
};

// Copies of the four callback arguments, taken under the log's lock.
struct Event {
    TFdCallBackType type;
    QString ip;
    QStringList data;
    QStringList body;
};

// Records every event; tests wait for them since events run on the server's threads.
class EventLog {
public:
    // The lambda captures this, so the log must outlive the server; the fixture declares events
    // before server, so server is destroyed first.
    TFdOnCallBack procedure()
    {
        return [this](TFdCallBackType type, const QString& ip, const QStringList& data, const QStringList& body) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({type, ip, data, body});
            m_cond.notify_all();
        };
    }
    // index is zero-based, so waitFor(0) waits for the first event; a copy is returned so the
    // caller holds no lock, and nullopt means the timeout passed.
    std::optional<Event> waitFor(size_t index, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cond.wait_for(lock, timeout, [&] { return m_events.size() > index; }))
            return std::nullopt;
        return m_events[index];
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

// Port 0 lets the system choose a free port; tests read the real one from Port().
TVlFaceDriverHttpServer::Options loopbackOptions()
{
    TVlFaceDriverHttpServer::Options o;
    o.address = QStringLiteral("127.0.0.1");
    o.port = 0;
    // One thread serves connections and one runs events, both in arrival order, so an event
    // of a later request proves that an earlier request raised none.
    o.threads = 1;
    o.eventThreads = 1;
    // readTimeoutMs bounds each silence while reading and requestDeadlineMs the whole request; the
    // slow-client fixtures lower both.
    o.readTimeoutMs = 2000;
    o.requestDeadlineMs = 4000;
    return o;
}

// Content-Length comes from the body size, so an empty body sends "Content-Length: 0".
QByteArray post(const QByteArray& target, const QByteArray& body, const QByteArray& contentType = "application/json")
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// No body; the method can be replaced to send HEAD, DELETE and the like.
QByteArray get(const QByteArray& target, const QByteArray& method = "GET")
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Inserts the header right after the request line, so "GET /x HTTP/1.1\r\nHost: ..." becomes "GET
// /x HTTP/1.1\r\nRange: ...\r\nHost: ...".
QByteArray withHeader(const QByteArray& request, const QByteArray& header)
{
    const qsizetype lineEnd = request.indexOf("\r\n") + 2;
    return request.left(lineEnd) + header + "\r\n" + request.mid(lineEnd);
}

class CallbackServerTest : public ::testing::Test {
protected:
    // options() is virtual and called here rather than in a constructor, so subclass overrides
    // take effect.
    void SetUp() override
    {
        server = std::make_unique<TVlFaceDriverHttpServer>(options());
        ASSERT_TRUE(server->IsListening());
        server->SetOnCallBack(events.procedure());
    }
    virtual TVlFaceDriverHttpServer::Options options() { return loopbackOptions(); }

    // One connection per request; readAll returns once the server closes it.
    Answer exchange(const QByteArray& request)
    {
        RawClient c(server->Port());
        EXPECT_TRUE(c.connected());
        c.send(request);
        return parseAnswer(c.readAll());
    }

    // Sends a heartbeat and waits for its event: every earlier request has then finished.
    void expectNoEventBefore(size_t index)
    {
        // The query "sentinel" becomes the event's only data line, which is how the sentinel is
        // told apart from other events; index is the number of events expected before it.
        exchange(post("/DeviceHeartBeat?sentinel", ""));
        const std::optional<Event> e = events.waitFor(index);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->data, QStringList{QStringLiteral("sentinel")}) << "an earlier request raised an event";
    }

    EventLog events;
    std::unique_ptr<TVlFaceDriverHttpServer> server;
};

TEST_F(CallbackServerTest, AcknowledgementIsExactAndConnectionCloses)
{
    RawClient c(server->Port());
    // Two requests on one connection: keep-alive is off, so only the first is answered.
    c.send(post("/EventCallBack", R"({"a":1})") + get("/DeviceHeartBeat"));
    // The server closes after the first answer, so readAll ends there and the body holds only the
    // acknowledgement.
    const Answer a = parseAnswer(c.readAll());
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Content-Length"), "27");
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_EQ(a.body, kAck);
    EXPECT_EQ(kAck.size(), 27);
    // Index 1 because the POST raised event 0; if the pipelined GET had been served, the sentinel
    // would not be second.
    expectNoEventBefore(1);
}

// --- Which targets are callbacks ---------------------------------------------------------

struct PathCase {
    const char* name;
    QByteArray request;
    // nullopt means the request must raise no event.
    std::optional<TFdCallBackType> event;
    QByteArray body;
};

class CallbackPathTest : public CallbackServerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CallbackPathTest, AnswersAndRaisesTheRightEvent)
{
    const PathCase& c = GetParam();
    const Answer a = exchange(c.request);
    EXPECT_EQ(a.status, 200);
    // Only EventCallBack and IdentifyCallBack answer with kAck; the other callbacks, unknown
    // targets and other methods get 200 with an empty body.
    EXPECT_EQ(a.body, c.body);
    if (c.event) {
        const std::optional<Event> e = events.waitFor(0);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, *c.event);
        EXPECT_EQ(e->ip, QStringLiteral("127.0.0.1"));
    } else {
        expectNoEventBefore(0);
    }
}

// Matching is exact and case-sensitive on the decoded-free path: a query is ignored, but lower
// case, a trailing slash or a percent-escape fails to match, and only GET and POST reach a
// callback.
INSTANTIATE_TEST_SUITE_P(
    Paths, CallbackPathTest,
    ::testing::Values(PathCase{"Event", post("/EventCallBack", "{}"), TFdCallBackType::EventCallBack, kAck},
                      PathCase{"Identify", post("/IdentifyCallBack", "{}"), TFdCallBackType::IdentifyCallBack, kAck},
                      PathCase{"ImgReg", post("/ImgRegCallBack", "{}"), TFdCallBackType::ImgRegCallBack, ""},
                      PathCase{"HeartBeat", post("/DeviceHeartBeat", ""), TFdCallBackType::DeviceHeartBeat, ""},
                      PathCase{"CardReg", post("/CardRegCallBack", "{}"), TFdCallBackType::CardRegCallBack, ""},
                      PathCase{"QueryIgnored", post("/EventCallBack?source=1", "{}"), TFdCallBackType::EventCallBack, kAck},
                      PathCase{"GetToo", get("/IdentifyCallBack"), TFdCallBackType::IdentifyCallBack, kAck},
                      PathCase{"LowerCase", post("/eventcallback", "{}"), std::nullopt, ""},
                      PathCase{"TrailingSlash", post("/EventCallBack/", "{}"), std::nullopt, ""},
                      PathCase{"PercentEncoded", post("/%45ventCallBack", "{}"), std::nullopt, ""},
                      PathCase{"QRCode", post("/QRCodeCallback", "{}"), std::nullopt, ""},
                      PathCase{"Root", get("/"), std::nullopt, ""},
                      PathCase{"OtherMethod", get("/EventCallBack", "DELETE"), std::nullopt, ""},
                      // Answered without waiting for a body that is never read.
                      PathCase{"OtherMethodWithBody", "PUT /EventCallBack HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
                               std::nullopt, ""},
                      PathCase{"OtherMethodWithChunkedBody",
                               "PATCH /EventCallBack HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5f5e100\r\nxyz",
                               std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What an event carries ----------------------------------------------------------------

struct DataCase {
    // data holds the form and query fields, body the lines of the body text.
    const char* name;
    QByteArray request;
    QStringList data;
    QStringList body;
};

class CallbackDataTest : public CallbackServerTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(CallbackDataTest, DataAndBodyLines)
{
    const DataCase& c = GetParam();
    EXPECT_EQ(exchange(c.request).status, 200);
    const std::optional<Event> e = events.waitFor(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, c.data);
    EXPECT_EQ(e->body, c.body);
}

// Only this content type makes the body parse as form fields into data; the comparison also
// accepts a charset suffix.
const QByteArray kForm = "application/x-www-form-urlencoded";
// Built from the same two bytes the query sends as %D0%90, so the decoded field must equal it.
const QString kCyrillicA = QString::fromUtf8("\xD0\x90");

// In "a=1+2&b=%D0%90%26x&&c", '+' becomes a space, %26 decodes to '&' inside a value without
// splitting it, and the empty field between "&&" is kept; form fields come before query fields,
// and body lines split on CRLF, LF and CR with one final break dropped.
INSTANTIATE_TEST_SUITE_P(
    Decoding, CallbackDataTest,
    ::testing::Values(
        DataCase{"QueryPlusAndPercent", post("/EventCallBack?a=1+2&b=%D0%90%26x&&c", ""),
                 {"a=1 2", "b=" + kCyrillicA + "&x", "", "c"}, {}},
        DataCase{"FormThenQuery", post("/IdentifyCallBack?q=2", "x=1&y=a+b%21", kForm), {"x=1", "y=a b!", "q=2"}, {}},
        DataCase{"FormWithCharset", post("/EventCallBack", "k=v", kForm + "; charset=UTF-8"), {"k=v"}, {}},
        DataCase{"LineBreaksOfAllKinds", post("/EventCallBack", "l1\r\nl2\nl3\rl4"), {}, {"l1", "l2", "l3", "l4"}},
        DataCase{"EmptyLinesKeptFinalBreakDropped", post("/EventCallBack", "a\n\nb\r\n"), {}, {"a", "", "b"}},
        DataCase{"EmptyBody", post("/DeviceHeartBeat", ""), {}, {}},
        DataCase{"Utf8Body", post("/EventCallBack", "{\"name\":\"\xD0\x90\"}"), {}, {"{\"name\":\"" + kCyrillicA + "\"}"}},
        DataCase{"BodyOfGet", "GET /CardRegCallBack?id=7 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", {"id=7"}, {"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The form body is "photo=" plus 1 MiB, so its single field is 6 characters longer than the photo.
TEST_F(CallbackServerTest, LargeFormAboveTheLibraryLimitIsAccepted)
{
    const QByteArray photo(1024 * 1024, 'A');
    EXPECT_EQ(exchange(post("/ImgRegCallBack", "photo=" + photo, kForm)).status, 200);
    const std::optional<Event> e = events.waitFor(0);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->data.size(), 1);
    EXPECT_EQ(e->data[0].size(), photo.size() + 6);
}

// Proves that the reply is sent before the event procedure runs, and that a blocked event thread
// does not stop the I/O thread.
TEST_F(CallbackServerTest, AnswerArrivesBeforeTheEventRuns)
{
    // Shared with the event, which may still be finishing on its own thread after this body.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
    };
    // Held by shared_ptr and captured by value, because the event may still be waiting in the
    // lambda after the test body has returned.
    auto gate = std::make_shared<Gate>();
    server->SetOnCallBack([gate](TFdCallBackType, const QString&, const QStringList&, const QStringList&) {
        std::unique_lock lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait_for(lock, 5s, [&] { return gate->release; });
    });
    const Answer a = exchange(post("/EventCallBack", "{}"));  // returns although the event blocks
    EXPECT_EQ(a.body, kAck);
    std::unique_lock lock(gate->m);
    // Confirms that the event really started and is now holding the only event thread.
    EXPECT_TRUE(gate->cv.wait_for(lock, 3s, [&] { return gate->entered; }));
    lock.unlock();
    // The one event thread is held; the one I/O thread still answers everybody else.
    EXPECT_EQ(exchange(post("/IdentifyCallBack", "{}")).body, kAck);
    EXPECT_EQ(exchange(post("/DeviceHeartBeat", "")).status, 200);
    // Re-locked so that setting release and notifying cannot slip between the event's predicate
    // check and its wait.
    lock.lock();
    gate->release = true;
    gate->cv.notify_all();
}

TEST_F(CallbackServerTest, RaisingEventEndsOnlyItsRequest)
{
    // Atomic because the lambda runs on the event thread while the test reads the count.
    std::atomic<int> calls{0};
    server->SetOnCallBack([&](TFdCallBackType, const QString&, const QStringList&, const QStringList&) {
        ++calls;
        throw std::runtime_error("owner failed");
    });
    // A throwing procedure must not change the answer, and the second request shows the server
    // keeps serving.
    EXPECT_EQ(exchange(post("/EventCallBack", "{}")).body, kAck);
    EXPECT_EQ(exchange(post("/EventCallBack", "{}")).body, kAck);
    server->SetOnCallBack(events.procedure());
    // The sentinel is event 0 because the throwing procedure recorded nothing in the log.
    expectNoEventBefore(0);
    EXPECT_EQ(calls, 2);
}

TEST_F(CallbackServerTest, WithoutEventProcedureAllPathsAreAnswered)
{
    // An empty procedure: every callback path must still answer as usual without calling anything.
    server->SetOnCallBack({});
    for (const char* path : {"/EventCallBack", "/IdentifyCallBack", "/ImgRegCallBack", "/DeviceHeartBeat", "/CardRegCallBack"}) {
        SCOPED_TRACE(path);
        const Answer a = exchange(post(path, "{}"));
        EXPECT_EQ(a.status, 200);
        // Same split as in CallbackPathTest: only these two paths get kAck.
        const bool acknowledged = QByteArray(path) == "/EventCallBack" || QByteArray(path) == "/IdentifyCallBack";
        EXPECT_EQ(a.body, acknowledged ? kAck : QByteArray());
    }
}

// --- Bodies that are too large, clients that are too slow ----------------------------------

TEST_F(CallbackServerTest, BodyAboveSixteenMegabytesIsRefused)
{
    // One byte over 16 MiB, the default limit.
    const QByteArray big(16 * 1024 * 1024 + 1, 'x');
    const Answer a = exchange(post("/EventCallBack", big));
    EXPECT_EQ(a.status, 413);
    expectNoEventBefore(0);
}

class SmallLimitTest : public CallbackServerTest {
    TVlFaceDriverHttpServer::Options options() override
    {
        auto o = loopbackOptions();
        // The chunked case below needs an explicit small limit to stay fast.
        o.maxBodyBytes = 1000;
        return o;
    }
};

TEST_F(SmallLimitTest, LimitIsInclusiveAndChunkedBodiesCountToo)
{
    // Exactly 1000 bytes is allowed; 1001 is refused.
    EXPECT_EQ(exchange(post("/EventCallBack", QByteArray(1000, 'a'))).status, 200);
    EXPECT_EQ(exchange(post("/EventCallBack", QByteArray(1001, 'a'))).status, 413);
    // Chunks of 0x3e8 and 0x1 bytes total 1001, so the chunked body is refused like the plain one
    // of the same size.
    const QByteArray chunked = "POST /EventCallBack HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3e8\r\n" + QByteArray(1000, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n";
    EXPECT_EQ(exchange(chunked).status, 413);
    // Only the 1000-byte request raised an event, and its one body line is that full body.
    const std::optional<Event> e = events.waitFor(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body.value(0).size(), 1000);
    // Index 1: neither refused request added an event before the sentinel.
    expectNoEventBefore(1);
}

class SlowClientTest : public CallbackServerTest {
    TVlFaceDriverHttpServer::Options options() override
    {
        auto o = loopbackOptions();
        o.readTimeoutMs = 300;
        o.requestDeadlineMs = 800;
        return o;
    }
};

TEST_F(SlowClientTest, SilentClientIsDroppedAndOthersAreServed)
{
    RawClient silent(server->Port());
    ASSERT_TRUE(silent.connected());
    // Once the only I/O thread is waiting on the silent client, the next request must wait until
    // that client is dropped at the 300 ms read timeout.
    std::this_thread::sleep_for(50ms);  // the only thread now waits for it
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(exchange(post("/EventCallBack", "{}")).body, kAck);
    // Well under the 2000 ms read timeout of the default options, so the silent client was dropped
    // at 300 ms.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(silent.closedWithin(1000));
}

TEST_F(SlowClientTest, TricklingClientIsDroppedAtTheDeadline)
{
    RawClient slow(server->Port());
    const QByteArray request = post("/EventCallBack", "{}");
    QElapsedTimer t;
    t.start();
    bool closed = false;
    // One byte every 100 ms never trips the read timeout, only the whole-request deadline.
    for (qsizetype i = 0; i < request.size() && !closed; ++i) {
        slow.send(request.mid(i, 1));
        // The 100 ms wait also paces the bytes; a request of about a hundred bytes would take
        // seconds, so only the 800 ms deadline can close the connection this early.
        closed = slow.closedWithin(100);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(t.elapsed(), 2500);
    // The cut request raised no event.
    expectNoEventBefore(0);
}

class HalfRequestTest : public CallbackServerTest {
    TVlFaceDriverHttpServer::Options options() override
    {
        auto o = loopbackOptions();  // one I/O thread for all of them
        // The long timeouts keep all hundred half requests open for the whole test.
        o.readTimeoutMs = 30000;
        o.requestDeadlineMs = 60000;
        return o;
    }
};

TEST_F(HalfRequestTest, HundredHalfRequestsDoNotHoldUpAHeartbeat)
{
    std::vector<std::unique_ptr<RawClient>> slow;
    const QByteArray request = post("/EventCallBack", R"({"personId":"1"})");
    // Odd i sends 20 bytes, which stops inside the head; even i sends all but 5 bytes, which stops
    // inside the 16-byte body.
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawClient>(server->Port()));
        ASSERT_TRUE(slow.back()->connected());
        // Half of them stop inside the head, half inside the body.
        slow.back()->send(request.left(i % 2 ? 20 : request.size() - 5));
    }
    // Generous: a server holding a thread per connection would leave it unanswered.
    RawClient beat(server->Port());
    beat.send(post("/DeviceHeartBeat", ""));
    EXPECT_EQ(parseAnswer(beat.readAll(5000)).status, 200);
    const std::optional<Event> e = events.waitFor(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, TFdCallBackType::DeviceHeartBeat);
    // The half requests must still be open, so the heartbeat was not answered by dropping them.
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_EQ(slow[i]->socket().state(), QAbstractSocket::ConnectedState) << "slow client " << i;
}

// Heads beyond the memory a connection may use: refused (or cut off), nothing of them kept,
// and the server goes on answering.
struct HeadCase {
    const char* name;
    QByteArray request;
};
// Gives gtest the case name when a parameter is printed.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class OversizedHeadTest : public CallbackServerTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(OversizedHeadTest, IsRefusedAndTheServerGoesOn)
{
    RawClient c(server->Port());
    c.send(GetParam().request);
    const Answer a = parseAnswer(c.readAll(5000));
    // The refusal may be lost when the server closes on unread bytes; a 200 never comes.
    EXPECT_TRUE(a.status == 0 || a.status >= 400) << a.statusLine.toStdString();
    // Whether or not the refusal arrived, the server must have closed the connection.
    EXPECT_NE(c.socket().state(), QAbstractSocket::ConnectedState);
    expectNoEventBefore(0);
}

// 20000 lines of this form make a head of several hundred kilobytes made only of small headers.
QByteArray manyHeaders(int count)
{
    QByteArray headers;
    for (int i = 0; i < count; ++i)
        headers += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    return headers;
}

// A 4 MiB header line, 20000 headers and a 1 MiB query string each exceed what one connection may
// hold.
INSTANTIATE_TEST_SUITE_P(
    Heads, OversizedHeadTest,
    ::testing::Values(HeadCase{"LongHeaderLine", withHeader(post("/EventCallBack", "{}"), "X-Big: " + QByteArray(4 * 1024 * 1024, 'a'))},
                      HeadCase{"ManyHeaders", withHeader(post("/EventCallBack", "{}"), manyHeaders(20000))},
                      HeadCase{"LongTarget", post("/EventCallBack?" + QByteArray(1024 * 1024, 'q'), "{}")}),
    [](const auto& info) { return std::string(info.param.name); });

class ConnectionLimitTest : public CallbackServerTest {
    TVlFaceDriverHttpServer::Options options() override
    {
        auto o = loopbackOptions();
        o.readTimeoutMs = 3000;
        // The 3 s read timeout keeps the two idle connections open while the third is tried.
        o.maxConnections = 2;
        return o;
    }
};

TEST_F(ConnectionLimitTest, ConnectionBeyondTheLimitIsClosedAtOnce)
{
    RawClient first(server->Port());
    // The pauses let the server accept the connections in order, so the third is the one beyond
    // the limit.
    std::this_thread::sleep_for(50ms);
    RawClient second(server->Port());
    std::this_thread::sleep_for(50ms);
    RawClient refused(server->Port());
    EXPECT_TRUE(refused.closedWithin(1000));
    // The second connection is within the limit and must stay open.
    EXPECT_FALSE(second.closedWithin(300));
}

// --- Firmware -----------------------------------------------------------------------------

class FirmwareTest : public CallbackServerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first; an assert failure there ends it before dir is checked.
        CallbackServerTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // QFile closes when it goes out of scope, so the content is on disk before the path is
    // returned.
    QString makeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Byte values repeat only every 251 positions, so a misplaced or repeated block of the
    // download changes the comparison.
    static QByteArray pattern(qsizetype size, char seed)
    {
        QByteArray b(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            b[i] = char(seed + i % 251);
        return b;
    }
    QTemporaryDir dir;
};

// The firmware is served when the target contains GetFw anywhere, even with a query;
// Content-Disposition takes the name of the Fw file, not the target.
TEST_F(FirmwareTest, AnyTargetContainingGetFwGetsTheFile)
{
    const QByteArray content = pattern(300000, 'a');
    server->SetFw(makeFile(QStringLiteral("fw_v2.bin"), content));
    for (const QByteArray target : {"/GetFw/anything.bin", "/x/GetFw/y?z=1", "/GetFw/"}) {
        SCOPED_TRACE(target.constData());
        const Answer a = exchange(get(target));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.header("Content-Length"), "300000");
        EXPECT_EQ(a.header("Content-Disposition"), R"(attachment; filename="fw_v2.bin";)");
        // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two 300000-byte arrays.
        EXPECT_TRUE(a.body == content);
    }
    expectNoEventBefore(0);
}

TEST_F(FirmwareTest, HeadAndEmptyFile)
{
    server->SetFw(makeFile(QStringLiteral("fw.bin"), pattern(1000, 'x')));
    // HEAD reports the file's length but sends no body.
    const Answer head = exchange(get("/GetFw/fw.bin", "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "1000");
    EXPECT_TRUE(head.body.isEmpty());

    server->SetFw(makeFile(QStringLiteral("empty.bin"), {}));
    const Answer empty = exchange(get("/GetFw/empty.bin"));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
    EXPECT_EQ(empty.header("Content-Disposition"), R"(attachment; filename="empty.bin";)");
}

TEST_F(FirmwareTest, MissingFileGives500WithoutBody)
{
    // Fw has not been set yet in this test.
    EXPECT_EQ(exchange(get("/GetFw/x")).status, 500);  // Fw empty
    const QString path = makeFile(QStringLiteral("gone.bin"), "data");
    server->SetFw(path);
    ASSERT_TRUE(QFile::remove(path));
    const Answer a = exchange(get("/GetFw/gone.bin"));
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body.isEmpty());
    // A path to a directory also gives 500.
    server->SetFw(dir.path());  // a folder is no file
    EXPECT_EQ(exchange(get("/GetFw/x")).status, 500);
}

TEST_F(FirmwareTest, ChangingFwDoesNotTouchARunningDownload)
{
    // 8 MiB ensures the download is still in progress after the first 100000 bytes have been read.
    const QByteArray first = pattern(8 * 1024 * 1024, 'a');
    const QByteArray second = pattern(1000, 'z');
    server->SetFw(makeFile(QStringLiteral("first.bin"), first));
    const QString secondPath = makeFile(QStringLiteral("second.bin"), second);

    RawClient slow(server->Port());
    // A small read buffer makes the socket stop taking data, so the server is held in the middle
    // of the send.
    slow.socket().setReadBufferSize(64 * 1024);
    slow.send(get("/GetFw/a"));
    QByteArray got = slow.read(100000);
    ASSERT_EQ(got.size(), 100000);
    // Fw changes while the first download is still open; that download must keep sending the first
    // file.
    server->SetFw(secondPath);
    // The file must not be replaced under the running download either.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("first.bin"))));
    got += slow.readAll(10000);
    const Answer a = parseAnswer(got);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), first.size());
    EXPECT_TRUE(a.body == first);

    // An empty procedure, since this check needs no events.
    server->SetOnCallBack({});
    // A new request picks up the new Fw.
    EXPECT_EQ(exchange(get("/GetFw/b")).body, second);
}

#ifdef Q_OS_LINUX
// Counts this process's descriptors that link to path; the server runs in the same process, so its
// handles are counted too.
int openHandlesOf(const QString& path)
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            ++n;
    return n;
}

TEST_F(FirmwareTest, InterruptedDownloadReleasesTheFile)
{
    const QString path = makeFile(QStringLiteral("big.bin"), pattern(32 * 1024 * 1024, 'q'));
    server->SetFw(path);
    {
        RawClient c(server->Port());
        // With a 16 KiB read buffer the server cannot have sent the 32 MiB file before the abort.
        c.socket().setReadBufferSize(16 * 1024);
        c.send(get("/GetFw/big.bin"));
        ASSERT_EQ(c.read(50000).size(), 50000);
        // Exactly one handle: the server's open file for the running download.
        EXPECT_EQ(openHandlesOf(path), 1);
        // abort() drops the connection at once instead of closing it gracefully.
        c.socket().abort();
    }
    QElapsedTimer t;
    t.start();
    // Polls for up to 2 s for the server to release the file after the peer has gone.
    while (openHandlesOf(path) > 0 && t.elapsed() < 2000)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openHandlesOf(path), 0);
    EXPECT_LT(t.elapsed(), 2000);
}
#endif

// --- Requests the library alone would answer wrongly -----------------------------------------

struct WireFaultCase {
    const char* name;
    QByteArray request;
    // When true, the test writes kFirmware to fw.bin and sets Fw before sending.
    bool firmware;  // Fw names a file of kFirmware
    int status;
    QByteArray body;
    std::optional<TFdCallBackType> event;
    QStringList data;
    QStringList bodyLines;
};
void PrintTo(const WireFaultCase& c, std::ostream* os) { *os << c.name; }

// 20 characters repeated 500 times gives 10000 bytes.
const QByteArray kFirmware = QByteArray("0123456789abcdefghij").repeated(500);

class WireFaultTest : public CallbackServerTest, public ::testing::WithParamInterface<WireFaultCase> {
protected:
    TVlFaceDriverHttpServer::Options options() override
    {
        auto o = loopbackOptions();
        o.readTimeoutMs = 500;  // a request left waiting for a body fails quickly
        return o;
    }
    QTemporaryDir dir;
};

TEST_P(WireFaultTest, WholeAnswerWithTheServersContentType)
{
    const WireFaultCase& c = GetParam();
    if (c.firmware) {
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kFirmware);
        f.close();
        server->SetFw(path);
    }
    const Answer a = exchange(c.request);
    // Prints the first 200 bytes of the raw reply on failure.
    EXPECT_EQ(a.status, c.status) << a.raw.left(200).toStdString();
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    // No Content-Range and the full length below mean that any Range header was ignored.
    EXPECT_EQ(a.header("Content-Range"), QByteArray());
    EXPECT_EQ(a.header("Content-Length"), QByteArray::number(c.body.size()));
    EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes";
    if (!c.event) {
        expectNoEventBefore(0);
        return;
    }
    const std::optional<Event> e = events.waitFor(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, *c.event);
    EXPECT_EQ(e->data, c.data);
    EXPECT_EQ(e->body, c.bodyLines);
}

// Range is ignored in every form, including lower case with no space; POST without a length has an
// empty body; invalid escapes stay as sent, so "%4g%41" gives "%4gA" and form "%G1%2B+x" gives
// "%G1+ x"; error answers have an empty body and the JSON content type.
INSTANTIATE_TEST_SUITE_P(
    Faults, WireFaultTest,
    ::testing::Values(
        WireFaultCase{"RangeOnFirmwareIsIgnored", withHeader(get("/GetFw/fw.bin"), "Range: bytes=0-9"), true, 200, kFirmware, std::nullopt, {}, {}},
        WireFaultCase{"RangeFromTheEndIsIgnored", withHeader(get("/GetFw/fw.bin"), "range:bytes=-5"), true, 200, kFirmware, std::nullopt, {}, {}},
        WireFaultCase{"RangeOnAcknowledgementIsIgnored", withHeader(post("/EventCallBack", "{}"), "Range: bytes=0-4"), false,
                      200, kAck, TFdCallBackType::EventCallBack, {}, {"{}"}},
        WireFaultCase{"MalformedRangeIsIgnored", withHeader(post("/IdentifyCallBack", "{}"), "Range: pages=1"), false, 200,
                      kAck, TFdCallBackType::IdentifyCallBack, {}, {"{}"}},
        WireFaultCase{"PostWithoutLengthHasNoBody", "POST /DeviceHeartBeat?k=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 200,
                      "", TFdCallBackType::DeviceHeartBeat, {"k=1"}, {}},
        WireFaultCase{"InvalidEscapesKeptAsSent", post("/EventCallBack?a=%zz&b=%4&c=100%&d=%4g%41", ""), false, 200, kAck,
                      TFdCallBackType::EventCallBack, {"a=%zz", "b=%4", "c=100%", "d=%4gA"}, {}},
        WireFaultCase{"InvalidEscapeInFormKept", post("/CardRegCallBack", "card=%G1%2B+x", kForm), false, 200, "",
                      TFdCallBackType::CardRegCallBack, {"card=%G1+ x"}, {}},
        WireFaultCase{"MissingFirmwareIsJson", get("/GetFw/fw.bin"), false, 500, "", std::nullopt, {}, {}},
        WireFaultCase{"CutBodyIsJson", "POST /EventCallBack HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, 400, "", std::nullopt, {}, {}},
        WireFaultCase{"UnreadableRequestIsJson", "NONSENSE\r\n\r\n", false, 400, "", std::nullopt, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Creation, addresses and times --------------------------------------------------------

TEST(CallbackServerStart, FailureToListenReachesTheLogGivenAtCreation)
{
    // The first server holds the port that the second then tries to bind.
    TVlFaceDriverHttpServer first(loopbackOptions());
    ASSERT_TRUE(first.IsListening());
    auto o = loopbackOptions();
    o.port = first.Port();
    QStringList lines;
    // The log procedure is passed to the constructor, so a listen failure during construction can
    // still be reported.
    TVlFaceDriverHttpServer second(o, [&](TFdObj obj, const QString& mes) {
        EXPECT_EQ(obj, TFdObj::FdFaceDriver);
        lines << mes;
    });
    EXPECT_FALSE(second.IsListening());
    // Port() is 0 when the server is not listening.
    EXPECT_EQ(second.Port(), 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Address already in use")) && lines[0].contains(QString::number(o.port)))
        << lines[0].toStdString();
}

struct TimeCase {
    const char* name;
    qint64 ms;
    // An empty zone means local is false and the result is taken in UTC.
    const char* zone;  // empty: UTC result
    QDateTime expected;
};

class UnixMsecTest : public ::testing::TestWithParam<TimeCase> {
protected:
    // Clears the override so later tests see the machine's own zone.
    void TearDown() override { platform::setLocalTimeZoneOverride(std::nullopt); }
};

TEST_P(UnixMsecTest, Converts)
{
    const TimeCase& c = GetParam();
    // Dereferencing the zone checks for an empty string without building a QString.
    const bool local = *c.zone != 0;
    if (local)
        platform::setLocalTimeZoneOverride(QTimeZone(c.zone));
    const QDateTime t = TVlFaceDriverHttpServer::UnixMsecToDateTime(c.ms, local);
    EXPECT_EQ(t.date(), c.expected.date());
    EXPECT_EQ(t.time(), c.expected.time());
    // The string overload must give the same time as the number overload.
    EXPECT_EQ(TVlFaceDriverHttpServer::UnixMsecToDateTime(QString::number(c.ms), local), t);
}

// Only the date and time parts are compared, so the time spec of this QDateTime does not matter.
QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// Milliseconds are dropped, not rounded: 1999 gives one second past the epoch, and -1999 truncates
// toward zero to one second before it; the local cases set a zone override so the result does not
// depend on the machine.
INSTANTIATE_TEST_SUITE_P(
    Times, UnixMsecTest,
    ::testing::Values(TimeCase{"MillisecondsCutNotCarried", 1999, "", at(1970, 1, 1, 0, 0, 1)},
                      TimeCase{"NegativeTruncatesTowardZero", -1999, "", at(1969, 12, 31, 23, 59, 59)},
                      TimeCase{"Epoch", 0, "", at(1970, 1, 1, 0, 0, 0)},
                      TimeCase{"LocalSummerTime", 1593561600000, "Europe/Berlin", at(2020, 7, 1, 2, 0, 0)},
                      TimeCase{"LocalWinterTime", 1577836800000, "Europe/Berlin", at(2020, 1, 1, 1, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text is not a whole integer that fits in 64 bits; twenty nines exceeds the qint64 range.
TEST(UnixMsecText, NonIntegersRaiseConversionError)
{
    for (const char* text : {"abc", "", "12.0", "1e3", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TVlFaceDriverHttpServer::UnixMsecToDateTime(QString::fromLatin1(text), false), EConvertError);
    }
}

}  // namespace
