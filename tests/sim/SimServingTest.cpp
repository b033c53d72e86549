// How the simulated terminal serves: silent clients do not hold it up, stopping ends the
// requests it holds, and an answer cut off mid-way announces more than it sends.
#include "TerminalSim.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

// One connection spoken to byte by byte.
class RawClient {
public:
    // Waits up to two seconds for the connection; connected() tells the test whether it got one.
    RawClient(const TerminalSim& sim)
    {
        m_socket.connectToHost(sim.address(), sim.port());
        m_connected = m_socket.waitForConnected(2000);
    }
    bool connected() const { return m_connected; }
    // Blocks until every byte has left the socket or a two-second wait passes with nothing
    // written.
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(2000)) {
        }
    }
    // Everything that arrives until the server closes the connection or `ms` pass.
    QByteArray readUntilClosed(int ms = 3000)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
            m_socket.waitForReadyRead(50);
            out += m_socket.readAll();
        }
        // A last readAll picks up bytes still buffered when the loop ended because the peer
        // closed.
        return out + m_socket.readAll();
    }
    bool closed() const { return m_socket.state() != QAbstractSocket::ConnectedState; }
    // Returns at once when bytes are already buffered, and otherwise waits up to ms for more.
    bool waitForAnything(int ms) { return m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(ms); }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
};

// A complete restart request with the default password and a Content-Length that matches its body.
QByteArray restartRequest()
{
    const QByteArray body = "pass=58061937";
    return "POST /restartDevice HTTP/1.1\r\nHost: terminal\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Port 0 lets the system pick a free port on 127.0.0.2. A failed start is reported with its error
// text, but the simulator is returned anyway.
std::unique_ptr<TerminalSim> startedSim()
{
    TerminalSim::Options o;
    o.address = QStringLiteral("127.0.0.2");
    o.port = 0;
    auto sim = std::make_unique<TerminalSim>(o);
    QString error;
    EXPECT_TRUE(sim->start(&error)) << error.toStdString();
    return sim;
}

// Eight connections each announce a 64-byte body and send only five bytes of it. The real client,
// with a 1500 ms timeout, must still get its restart answered.
TEST(SimServing, SilentClientsDoNotHoldTheTerminal)
{
    auto sim = startedSim();
    // Twice as many as it has threads for answers, each with a head and no body.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<RawClient>(*sim));
        ASSERT_TRUE(silent.back()->connected());
        silent.back()->send("POST /restartDevice HTTP/1.1\r\nHost: terminal\r\nContent-Length: 64\r\n\r\npass=");
    }
    TVlFaceDriver client(1500);
    client.SetDrviverIp(sim->hostPort());
    EXPECT_TRUE(client.RestartDevice()) << client.LastErrCode().toStdString();
}

// With hang set, the simulator holds the request without answering. stop must close that
// connection without sending a single byte.
TEST(SimServing, StoppingEndsAHeldRequestWithoutAnAnswer)
{
    auto sim = startedSim();
    SimFaults hang;
    hang.hang = true;
    sim->setFaults(hang);
    RawClient held(*sim);
    ASSERT_TRUE(held.connected());
    held.send(restartRequest());
    EXPECT_FALSE(held.waitForAnything(300)) << "a hanging terminal says nothing";

    sim->stop();
    EXPECT_TRUE(held.readUntilClosed().isEmpty());
    EXPECT_TRUE(held.closed());
}

// The answer's announced length against what arrives before the connection closes.
struct CutCase {
    const char* name;
    bool closeMidAnswer;
    // A value of 2 means the whole announced body arrives, and 1 means only half of it does.
    int sentPerAnnounced;  // in halves
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SimAnswerLength : public ::testing::TestWithParam<CutCase> {};

// Reads until the server closes, then compares the length of the body after the blank line with
// the Content-Length from the head.
TEST_P(SimAnswerLength, BodyAgainstContentLength)
{
    auto sim = startedSim();
    SimFaults faults;
    faults.closeMidAnswer = GetParam().closeMidAnswer;
    sim->setFaults(faults);
    RawClient raw(*sim);
    ASSERT_TRUE(raw.connected());
    raw.send(restartRequest());
    const QByteArray answer = raw.readUntilClosed();
    EXPECT_TRUE(raw.closed());

    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0) << answer.toStdString();
    const QByteArray head = answer.left(headEnd).toLower();
    ASSERT_TRUE(head.startsWith("http/1.1 200")) << head.toStdString();
    const qsizetype at = head.indexOf("content-length:");
    ASSERT_GE(at, 0) << head.toStdString();
    const qsizetype lineEnd = head.indexOf("\r\n", at);
    // 15 is the length of "content-length:". When no line break follows it, mid takes the rest of
    // the head, because head was cut at the blank line.
    const int announced = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toInt();
    ASSERT_GT(announced, 20);
    // For an announced 100 bytes, the whole case expects 100 * 2 / 2 = 100 body bytes and the cut
    // case 100 * 1 / 2 = 50; the 4 skips the CRLF pair of the blank line.
    EXPECT_EQ(answer.size() - headEnd - 4, announced * GetParam().sentPerAnnounced / 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimAnswerLength,
                         ::testing::Values(CutCase{"Whole", false, 2}, CutCase{"CloseMidAnswer", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
