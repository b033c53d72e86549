// vlface serve and vlface upgrade in-process against simulated terminals: the firmware loop
// end to end, checked in what the terminals received, and callbacks as JSON lines.
#include "CliCommands.h"
#include "CliRun.h"
#include "TerminalSim.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"
#include "VlFaceDriverHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <sstream>
#include <thread>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

class ServeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT inside addSim only returns from addSim, so ASSERT_NO_FATAL_FAILURE is what
        // stops SetUp when a simulator cannot start.
        for (const char* address : {"127.0.0.2", "127.0.0.3"})
            ASSERT_NO_FATAL_FAILURE(addSim(address));
        ASSERT_TRUE(dir.isValid());
        // A blank in the name: the address the terminal is given must still be a valid URL.
        firmwarePath = dir.filePath(QStringLiteral("vl fw 2.1.bin"));
        // The size is 1048576 + 123 = 1048699 bytes: just over a mebibyte, and odd, so it is no
        // multiple of any block size that is a power of two.
        firmware.resize(1024 * 1024 + 123);
        for (qsizetype i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 7919) >> 5);
        QFile f(firmwarePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // QFile::write returns the count written; the whole file must be on disk before the
        // command under test reads it.
        ASSERT_EQ(f.write(firmware), firmware.size());
    }

    // Simulators are appended in call order, so the index used by t(i) and state(i) is the
    // position of the addSim call.
    void addSim(const char* address)
    {
        TerminalSim::Options o;
        o.address = QString::fromLatin1(address);
        // Port 0 lets the system pick a free port; hostPort() afterwards reports the one actually
        // bound.
        o.port = 0;
        sims.push_back(std::make_unique<TerminalSim>(o));
        QString error;
        // The simulator's error text is printed only when start fails.
        ASSERT_TRUE(sims.back()->start(&error)) << error.toStdString();
    }

    // The address of simulator i as "host:port", the form the -t option takes.
    std::string t(int i) const { return sims[size_t(i)]->hostPort().toStdString(); }
    // Parsed anew on each call, so every use sees the simulator's state at that moment, not a
    // snapshot from earlier.
    Json state(int i) const { return Json::parse(sims[size_t(i)]->stateJson().toStdString()); }
    std::string fw() const { return firmwarePath.toStdString(); }
    // Simulated terminals fetch from their own addresses, so each download is matched directly.
    std::string fetchedLine(int i, const std::string& how = "") const
    {
        return t(i) + " ok fetched " + std::to_string(firmware.size()) + " bytes" + how;
    }

    // The server knows the file went out; the terminal may still be reading the last bytes.
    void expectFirmwareReceived(int i) const
    {
        QElapsedTimer clock;
        clock.start();
        // Polls every 10 ms for at most 5000 ms while the simulator still reports "fetching"; the
        // checks below run either way, so a stuck download fails on the status.
        while (state(i)["firmware"]["status"] == "fetching" && clock.elapsed() < 5000)
            std::this_thread::sleep_for(10ms);
        const Json got = state(i)["firmware"];
        EXPECT_EQ(got["status"], "done") << got.dump();
        EXPECT_EQ(got["size"], firmware.size());
        // The simulator's SHA-256 of what it received, in hex, must match the hash of the bytes
        // written in SetUp.
        EXPECT_EQ(got["sha256"], QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex().toStdString());
    }

    std::vector<std::unique_ptr<TerminalSim>> sims;
    QTemporaryDir dir;
    QString firmwarePath;
    QByteArray firmware;
};

// One upgrade run against both terminals, with --wait 30 as the upper bound on waiting for their
// downloads.
TEST_F(ServeCommands, UpgradeServesTheFileUntilEveryTerminalHasIt)
{
    const CliRun r = vlface({"-t", t(0) + "," + t(1), "upgrade", fw(), "--host", "127.0.0.1", "--bind", "127.0.0.1",
                             "--port", "0", "--wait", "30"});
    // Status 0 only when every terminal fetched the file; stdout and stderr are printed to explain
    // a failure.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The simulated terminals connect from 127.0.0.1, not from their own addresses.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{fetchedLine(0), fetchedLine(1)}));
    // The results are checked in each simulator's own state, not only in what the command printed.
    for (int i = 0; i < 2; ++i) {
        expectFirmwareReceived(i);
        const std::string url = state(i)["upgradeUrl"];
        // rfind with position 0 matches only at the start: the URL must begin with the --host
        // value and a port.
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        // QUrl::port() gives -1 when the URL has no port, so a value above 0 means a real port
        // number went into the URL.
        EXPECT_GT(QUrl(QString::fromStdString(url)).port(), 0) << "the port bound, not the 0 asked for: " << url;
        // The blanks in the file name must arrive percent-encoded as %20.
        EXPECT_TRUE(url.ends_with("/GetFw/vl%20fw%202.1.bin")) << url;
    }
}

TEST_F(ServeCommands, ADownloadFromTheTerminalsOwnAddressIsItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(addSim("127.0.0.1"));
    const CliRun r = vlface({"-t", t(2), "upgrade", fw(), "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines(), std::vector<std::string>{fetchedLine(2, "")});
    expectFirmwareReceived(2);
}

TEST_F(ServeCommands, RefusedAndUnreachableTerminalsFailWithoutWaiting)
{
    // After the password change, the default password the next command uses is refused by this
    // terminal.
    ASSERT_EQ(vlface({"-t", t(1), "set-password", "1234"}).status, 0);
    // A port nothing listens on, so the connection is refused.
    const std::string dead = "127.0.0.1:" + std::to_string(unusedPort());

    QElapsedTimer clock;
    clock.start();
    const CliRun r = vlface({"-t", t(0) + "," + t(1) + "," + dead, "--timeout", "1000", "upgrade", fw(), "--host",
                             "127.0.0.1", "--bind", "127.0.0.1", "--port", "0", "--wait", "60"});
    EXPECT_LT(clock.elapsed(), 30000) << "no waiting for terminals that were never told";
    EXPECT_EQ(r.status, 1);
    // Lines follow the order of the -t list: the successful fetch, the refusal with the terminal's
    // code, then the connect failure with code -1.
    const std::vector<std::string> expected = {fetchedLine(0), t(1) + " error LAN_EXP-1001 Password error, please check its validity",
                                               dead + " error -1 Connect error"};
    EXPECT_EQ(r.lines(), expected);
    EXPECT_NE(r.err.find(t(1) + " Password error"), std::string::npos) << "said at once on stderr: " << r.err;
    expectFirmwareReceived(0);
    // The terminal that refused the command never started a download, so its firmware status stays
    // empty.
    EXPECT_EQ(state(1)["firmware"]["status"], "");
}

TEST_F(ServeCommands, ATerminalThatNeverFetchesFailsAtTheTimeLimit)
{
    // The terminal accepts, but the address it is given leads nowhere.
    const CliRun r = vlface({"--json", "-t", t(0), "upgrade", fw(), "--host", "127.0.0.9", "--bind", "127.0.0.1", "--port",
                             "0", "--wait", "1"});
    // With --wait 1 the run fails after about a second, and the JSON line names the limit in
    // seconds.
    EXPECT_EQ(r.status, 1);
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["terminal"], t(0));
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "not fetched within 1 s");
    EXPECT_EQ(state(0)["firmware"]["status"], "failed");
}

// One argument list of a command that must be refused, named for the test output.
struct InputCase {
    const char* name;
    std::vector<std::string> args;  // "T": the first terminal, "FW": the firmware file
};
// Lets gtest print the case name instead of a byte dump of the struct.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class ServeInput : public ServeCommands, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ServeInput, IsRefusedBeforeListeningOrAskingATerminal)
{
    std::vector<std::string> args = GetParam().args;
    // Placeholders are swapped for the live terminal address and the firmware path, which are only
    // known after SetUp.
    for (std::string& a : args)
        a = a == "T" ? t(0) : a == "FW" ? fw() : a;
    const CliRun r = vlface(args);
    // Exit status 2 marks an input error, as opposed to 1 for a failure at a terminal.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty()) << "an input error explains itself";
    EXPECT_TRUE(r.out.empty()) << r.out;
    // A count of 0 shows no request reached the simulator.
    EXPECT_EQ(state(0)["commands"], 0);
}

// The lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Errors, ServeInput,
    ::testing::Values(
        InputCase{"MissingFile", {"-t", "T", "upgrade", "/nonexistent/fw.bin", "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "0"}},
        InputCase{"FolderAsFile", {"-t", "T", "upgrade", "/tmp", "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "0"}},
        InputCase{"NoHost", {"-t", "T", "upgrade", "FW", "--bind", "127.0.0.1", "--port", "0"}},
        InputCase{"HostIsAUrl", {"-t", "T", "upgrade", "FW", "--host", "http://127.0.0.1/", "--bind", "127.0.0.1", "--port", "0"}},
        // It goes into the address the terminal fetches from: a line break would end that line.
        InputCase{"HostEndsWithALineBreak", {"-t", "T", "upgrade", "FW", "--host", "pc-1\n", "--bind", "127.0.0.1", "--port", "0"}},
        InputCase{"NoTerminal", {"upgrade", "FW", "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "0"}},
        InputCase{"ServeBadBind", {"serve", "--bind", "everywhere", "--port", "0", "--duration", "1"}},
        InputCase{"ServeMissingFirmware", {"serve", "--firmware", "/nonexistent/fw.bin", "--bind", "127.0.0.1", "--port", "0", "--duration", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks that both serve and upgrade fail when the port is already taken.
TEST_F(ServeCommands, APortInUseIsAnErrorNotASilentRun)
{
    // A driver HTTP server binds a port first; the command is then told to use that same port.
    TVlFaceDriverHttpServer::Options o;
    o.address = QStringLiteral("127.0.0.1");
    o.port = 0;
    TVlFaceDriverHttpServer occupant(o);
    ASSERT_TRUE(occupant.IsListening());
    // Port() is read after listening starts, so it is the port actually bound.
    const std::string port = std::to_string(occupant.Port());

    const CliRun serve = vlface({"serve", "--bind", "127.0.0.1", "--port", port, "--duration", "10"});
    EXPECT_EQ(serve.status, 1);
    EXPECT_NE(serve.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << serve.err;

    const CliRun upgrade = vlface({"-t", t(0), "upgrade", fw(), "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", port});
    EXPECT_EQ(upgrade.status, 1);
    EXPECT_NE(upgrade.err.find("cannot listen"), std::string::npos) << upgrade.err;
    EXPECT_EQ(state(0)["commands"], 0) << "no terminal is told to fetch from a server that is not there";
}

struct PortTakenCase {
    const char* name;
    std::vector<std::string> args;  // "T": the first terminal, "FW": the firmware file, "PORT": the taken port
};
void PrintTo(const PortTakenCase& c, std::ostream* os) { *os << c.name; }

class PortTaken : public ServeCommands, public ::testing::WithParamInterface<PortTakenCase> {};

// The usual cause is a vlface serve still running on 8091: the message says so and names
// the option that picks another port.
TEST_P(PortTaken, SaysSoAndNamesThePortOption)
{
    // A plain cpp-httplib server holds the port, so the check does not depend on the occupant
    // being one of our own servers.
    httplib::Server occupant;  // any program, not only our own server
    const int port = occupant.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args)
        a = a == "T" ? t(0) : a == "FW" ? fw() : a == "PORT" ? std::to_string(port) : a;

    const CliRun r = vlface(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The message must name the address and port and say that the port is taken.
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is taken"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--port"), std::string::npos) << r.err;
    EXPECT_EQ(state(0)["commands"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PortTaken,
    ::testing::Values(PortTakenCase{"Upgrade", {"-t", "T", "upgrade", "FW", "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "PORT"}},
                      PortTakenCase{"Serve", {"serve", "--bind", "127.0.0.1", "--port", "PORT", "--duration", "10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In JSON mode, the data member reports what the terminal fetched and from where.
TEST_F(ServeCommands, UpgradeJsonDataSaysWhatWasFetched)
{
    const CliRun r = vlface({"--json", "-t", t(0), "upgrade", fw(), "--host", "127.0.0.1", "--bind", "127.0.0.1", "--port", "0",
                             "--wait", "30"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json data = Json::parse(r.out)["data"];
    EXPECT_EQ(data["fetchedBytes"], firmware.size()) << r.out;
    EXPECT_EQ(data["from"], "127.0.0.2") << r.out;
    EXPECT_EQ(data["byAddress"], true) << r.out;
}

TEST_F(ServeCommands, ServePrintsEachCallbackAsOneJsonLine)
{
    // The port is chosen before the serve thread starts, so the driver calls below can name it.
    const quint16 port = unusedPort();
    CliRun r;
    // r is written only on the serving thread and read only after join().
    std::thread serving([&] {
        r = vlface({"serve", "--bind", "127.0.0.1", "--port", std::to_string(port), "--max-callbacks", "3", "--duration", "20"});
    });

    // Configures simulator 0 to send event callbacks and heartbeats to the serve command's
    // address.
    TVlFaceDriver driver(3000);
    driver.SetDrviverIp(sims[0]->hostPort());
    driver.SetDrviverPass(sims[0]->password());
    ASSERT_TRUE(driver.SetEventCallBack(QStringLiteral("127.0.0.1"), port));
    ASSERT_TRUE(driver.SetDeviceHeartBeat(QStringLiteral("127.0.0.1"), port));

    // The server starts on the other thread: try until it answers.
    bool posted = false;
    // At most 100 tries, 50 ms apart: about 5 s for the server on the other thread to start
    // answering.
    for (int i = 0; i < 100 && !posted; ++i) {
        // The body mixes CRLF and LF line breaks; it is expected back as three lines with no
        // line-break characters.
        posted = sims[0]->postEvent("{\r\n\"personId\":\"7\"\n}");
        if (!posted)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(posted);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    // A form post sent straight to the server, not through the simulator: "+" must become a blank
    // and "%21" an "!". The query member sn=9 is expected after the form members.
    EXPECT_TRUE(client.Post("/CardRegCallBack?sn=9", "a=1&b=x+y%21", "application/x-www-form-urlencoded"));
    // The heartbeat is the third callback, and --max-callbacks 3 then ends the serve run, which
    // lets join() return.
    sims[0]->startHeartbeat(1);
    serving.join();

    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines().size(), 3u) << r.out << r.err;
    std::map<std::string, Json> byKind;  // callbacks are printed as they come, in any order
    for (const std::string& line : r.lines()) {
        const Json j = Json::parse(line);
        std::vector<std::string> members;
        for (const auto& [key, value] : j.items())
            members.push_back(key);
        // Json is ordered_json in this file, so this also checks that the members appear in this
        // order.
        EXPECT_EQ(members, (std::vector<std::string>{"kind", "ip", "data", "body"})) << line;
        byKind[j["kind"]] = j;
    }
    ASSERT_EQ(byKind.size(), 3u) << r.out << r.err;
    const Json event = byKind["EventCallBack"];
    EXPECT_EQ(event["ip"], "127.0.0.1");
    // An event with a JSON body has no form members, so data is an empty array.
    EXPECT_EQ(event["data"], Json::array());
    EXPECT_EQ(event["body"], Json::parse(R"(["{", "\"personId\":\"7\"", "}"])"));

    const Json card = byKind["CardRegCallBack"];
    EXPECT_EQ(card["data"], Json::parse(R"(["a=1", "b=x y!", "sn=9"])"));
    EXPECT_EQ(card["body"], Json::array());

    const Json beat = byKind["DeviceHeartBeat"];
    EXPECT_EQ(beat["ip"], "127.0.0.1");
    ASSERT_EQ(beat["body"].size(), 1u) << beat.dump();
    // The heartbeat's single body line is JSON in its own right, carrying the simulator's address.
    EXPECT_EQ(Json::parse(beat["body"][0].get<std::string>())["ip"], "127.0.0.2") << "the simulator's own heartbeat";
}

}  // namespace
