// vlface run in-process against simulated terminals on loopback; each effect is checked in
// the simulator's own state.
#include "CliCommands.h"
#include "CliRun.h"
#include "TerminalSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sstream>
#include <atomic>
#include <thread>

using Json = nlohmann::json;

namespace {

class VlfaceCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
            TerminalSim::Options o;
            o.address = QString::fromLatin1(address);
            o.port = 0;
            o.records = 3;
            sims.push_back(std::make_unique<TerminalSim>(o));
            QString error;
            ASSERT_TRUE(sims.back()->start(&error)) << error.toStdString();
        }
        ASSERT_TRUE(dir.isValid());
    }

    std::string t(int i) const { return sims[size_t(i)]->hostPort().toStdString(); }
    Json state(int i) const { return Json::parse(sims[size_t(i)]->stateJson().toStdString()); }

    // A small picture file: a horizontal gradient, or its mirror image.
    std::string picture(const QString& name, bool mirrored = false, const char* format = "PNG")
    {
        // An 80×60 picture, so a stored face is expected with width 80.
        QImage image(80, 60, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Values run from 0 to 237 across the width; the mirrored picture runs from 255
                // down to 18, so the two differ everywhere.
                const int v = mirrored ? 255 - x * 3 : x * 3;
                image.setPixel(x, y, qRgb(v, v, v));
            }
        const QString path = dir.filePath(name);
        // EXPECT, not ASSERT: ASSERT can only be used in functions that return void.
        EXPECT_TRUE(image.save(path, format));
        return path.toStdString();
    }
    // Writes content to a file in the temporary folder and returns its full path.
    std::string textFile(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName().toStdString();
    }

    std::vector<std::unique_ptr<TerminalSim>> sims;
    QTemporaryDir dir;
};

TEST_F(VlfaceCli, ResultsFollowTheGivenOrderWhateverFinishesFirst)
{
    // The first terminal answers last; an address nobody listens on fails.
    SimFaults slow;
    // Every answer from the first terminal comes 300 ms late, so with -j 3 it finishes after the
    // others.
    slow.delayMs = 300;
    sims[0]->setFaults(slow);
    const std::string dead = "127.0.0.1:" + std::to_string(unusedPort());

    // A comma list and a second -t are combined in order: t(0), the dead address, then t(1).
    const CliRun r = vlface({"-t", t(0) + "," + dead, "-t", t(1), "--timeout", "1000", "-j", "3", "restart"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> expected = {t(0) + " ok", dead + " error -1 Connect error", t(1) + " ok"};
    EXPECT_EQ(r.lines(), expected);
    // The failure is both a result line on stdout and a message on stderr.
    EXPECT_NE(r.err.find(dead + " Connect error"), std::string::npos) << "the client's failure line goes to stderr: " << r.err;
    EXPECT_EQ(state(0)["restarts"], 1);
    EXPECT_EQ(state(1)["restarts"], 1);

    // The same command with -j 1 must also succeed.
    EXPECT_EQ(vlface({"-t", t(0), "-t", t(1), "-j", "1", "restart"}).status, 0);
}

TEST_F(VlfaceCli, JsonLinesCarryCodeTextAndData)
{
    const CliRun ok = vlface({"--json", "-t", t(0), "info-json"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    const Json j = Json::parse(ok.out);
    EXPECT_EQ(j["terminal"], t(0));
    EXPECT_EQ(j["ok"], true);
    // A success has empty code and error strings, not missing members.
    EXPECT_EQ(j["code"], "");
    EXPECT_EQ(j["error"], "");
    // The terminal's name contains Cyrillic letters, which must arrive unchanged.
    EXPECT_EQ(j["data"]["deviceName"], "Терминал 127.0.0.2") << "data is the terminal's JSON, not a text";

    const CliRun refused = vlface({"--json", "-p", "wrong", "-t", t(1), "restart"});
    EXPECT_EQ(refused.status, 1);
    const Json e = Json::parse(refused.out);
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(e["code"], "LAN_EXP-1001");
    EXPECT_EQ(e["error"], "Password error, please check its validity");
    // data is null on a refusal.
    EXPECT_TRUE(e["data"].is_null());

    const CliRun text = vlface({"-p", "wrong", "-t", t(1), "restart"});
    // The text form is "address error CODE message" on one line.
    EXPECT_EQ(text.out, t(1) + " error LAN_EXP-1001 Password error, please check its validity\n");
}

// A terminal of the test's own making on 127.0.0.1: the test registers its answers on
// `server`, then calls start(); the address is "127.0.0.1:PORT".
class StandInTerminal {
public:
    // Public so a test can register handlers before calling start().
    httplib::Server server;
    ~StandInTerminal()
    {
        // stop() makes listen_after_bind() return; without it, join() would wait forever.
        server.stop();
        if (m_serving.joinable())
            m_serving.join();
    }
    std::string start()
    {
        // Returns the bound port, taken by the system from the free ones.
        const int port = server.bind_to_any_port("127.0.0.1");
        m_serving = std::thread([this] { server.listen_after_bind(); });
        // Spins until the accept loop runs, so the command does not connect before the server is
        // ready.
        while (!server.is_running())
            std::this_thread::yield();
        return "127.0.0.1:" + std::to_string(port);
    }

private:
    std::thread m_serving;
};

TEST(VlfaceLogProcess, RefusedDeletionIsAFailure)
{
    // A terminal that lists its records but refuses to delete them.
    StandInTerminal terminal;
    // Two records are listed so that there is something to delete.
    terminal.server.Get("/newFindRecords", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"LAN_SUS-0","success":true,"data":{"pageInfo":{"total":2},"records":[{"time":5},{"time":6}]}})",
                        "application/json");
    });
    terminal.server.Post("/newDeleteRecordsByUnixTime", [](const httplib::Request&, httplib::Response& res) {
        // The refusal carries only a code; the expected message text comes from the command's own
        // table of codes.
        res.set_content(R"({"code":"LAN_EXP-5013","success":false})", "application/json");
    });
    const std::string address = terminal.start();
    const CliRun r = vlface({"--json", "-t", address, "log-process"});

    EXPECT_EQ(r.status, 1);
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["code"], "LAN_EXP-5013");
    // The command must report the delete refusal, not the successful listing before it.
    EXPECT_EQ(j["error"], "Database anomaly, failed to delete recognition records");
}

TEST(VlfaceJson, AnswerWithoutDataGivesNull)
{
    StandInTerminal terminal;
    terminal.server.Get("/device/callback", [](const httplib::Request&, httplib::Response& res) {
        // success true with no data member.
        res.set_content(R"({"code":"LAN_SUS-0","success":true})", "application/json");
    });
    const std::string address = terminal.start();
    const CliRun r = vlface({"--json", "-t", address, "callbacks"});

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j["data"].is_null()) << r.out;
}

// Usage case for this file: placeholders are swapped in the test body.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "T" stands for the first terminal, "json:TEXT" for a file holding TEXT
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class VlfaceUsage : public VlfaceCli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(VlfaceUsage, IsRefusedBeforeAnyTerminalIsAsked)
{
    // "T" becomes the terminal address; "json:TEXT" becomes the path of a file holding TEXT. Every
    // json: argument writes the same file, usage.json.
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args)
        if (a == "T")
            a = t(0);
        else if (a.starts_with("json:"))
            a = textFile(QStringLiteral("usage.json"), QByteArray::fromStdString(a.substr(5)));
    const CliRun r = vlface(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty()) << "a usage error explains itself";
    EXPECT_TRUE(r.out.empty());
    // A command count of 0 shows the simulator received nothing.
    EXPECT_EQ(state(0)["commands"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, VlfaceUsage,
    ::testing::Values(UsageCase{"NoTerminal", {"restart"}},
                      UsageCase{"UnknownCommand", {"-t", "T", "explode"}},
                      UsageCase{"MissingFile", {"-t", "T", "logo", "/nonexistent/logo.png"}},
                      UsageCase{"MissingEnrolFile", {"-t", "T", "enrol", "/nonexistent/Anna.jpg"}},
                      UsageCase{"VolumeOutOfRange", {"-t", "T", "hardware", "--volume", "256", "--brightness", "1"}},
                      UsageCase{"NetIncomplete", {"-t", "T", "set-net", "--ip", "10.0.0.9"}},
                      UsageCase{"NetBadAddress", {"-t", "T", "set-net", "--ip", "10.0.0.300", "--gateway", "10.0.0.1", "--mask", "255.0.0.0"}},
                      UsageCase{"OddHex", {"-t", "T", "send-data", "abc"}},
                      UsageCase{"BadDate", {"-t", "T", "records-find", "--from", "yesterday"}},
                      UsageCase{"ModeIconWord", {"-t", "T", "mode-icon", "maybe"}},
                      // Without a file there is nothing to set: never a reset of every setting.
                      UsageCase{"ConfigSetWithoutFile", {"-t", "T", "config-set"}},
                      UsageCase{"ConfigSetOverDefaultsWithoutFile", {"-t", "T", "config-set", "--over-defaults"}},
                      UsageCase{"TempConfigSetWithoutFile", {"-t", "T", "temp-config-set"}},
                      UsageCase{"ConfigSetNotAnObject", {"-t", "T", "config-set", "json:[91]"}},
                      // A misspelt member would otherwise be left out without a word.
                      UsageCase{"ConfigSetUnknownMember", {"-t", "T", "config-set", R"(json:{"identifyScores":91,"identifyScore":92})"}},
                      UsageCase{"ConfigSetOverDefaultsUnknownMember", {"-t", "T", "config-set", "--over-defaults", R"(json:{"companyNam":"X"})"}},
                      UsageCase{"TempConfigSetUnknownMember", {"-t", "T", "temp-config-set", R"(json:{"errorTemperatur":"38.0"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VlfaceCli, PersonFaceFindCompareDeleteEndToEnd)
{
    // Two different pictures, one the mirror of the other, so a comparison can tell them apart.
    const std::string photo = picture(QStringLiteral("anna.png"));
    const std::string other = picture(QStringLiteral("other.png"), true);

    // The name has Cyrillic letters and the id is chosen by the test, so later commands can name
    // the person as 77.
    CliRun r = vlface({"-t", t(0), "person-create", "Анна", "--id", "77"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(state(0)["persons"].size(), 1u);
    EXPECT_EQ(state(0)["persons"][0]["name"], "Анна");

    r = vlface({"-t", t(0), "face", "77", photo, "--check-photo"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(state(0)["persons"][0]["faces"].size(), 1u);
    EXPECT_EQ(state(0)["persons"][0]["faces"][0]["width"], 80);

    r = vlface({"--json", "-t", t(0), "person-find", "77"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Json::parse(r.out)["data"][0]["name"], "Анна");

    r = vlface({"-t", t(0), "compare", photo, photo});
    // Comparing a picture with itself gives 99.
    EXPECT_EQ(r.out, t(0) + " ok 99\n");
    r = vlface({"--json", "-t", t(0), "compare", photo, other});
    ASSERT_EQ(r.status, 0);
    // The mirrored picture scores below 70.
    EXPECT_LT(Json::parse(r.out)["data"].get<int>(), 70);

    r = vlface({"-t", t(0), "person-delete", "77"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(state(0)["persons"].empty());
    // The second delete finds nobody and fails with LAN_EXP-3009.
    r = vlface({"-t", t(0), "person-delete", "77"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("LAN_EXP-3009"), std::string::npos);
}

TEST_F(VlfaceCli, EnrolGivesEveryFileAPersonOnEveryTerminal)
{
    // The person name is the file name without its last suffix: "a.b.png" gives "a.b", and
    // "Petrov" has no suffix but is a BMP.
    const std::string a = picture(QStringLiteral("Иванов Иван.png"));
    const std::string b = picture(QStringLiteral("a.b.png"), true);
    const std::string c = picture(QStringLiteral("Petrov"), false, "BMP");

    const CliRun r = vlface({"-t", t(0) + "," + t(1), "enrol", a, b, c});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines().empty());
    // 6 = 3 files × 2 terminals; the count is the last line of output.
    EXPECT_EQ(r.lines().back(), "enrolled: 6 of 6");

    for (int i = 0; i < 2; ++i) {
        const Json persons = state(i)["persons"];
        ASSERT_EQ(persons.size(), 3u);
        EXPECT_EQ(persons[0]["name"], "Иванов Иван");
        EXPECT_EQ(persons[1]["name"], "a.b");
        EXPECT_EQ(persons[2]["name"], "Petrov");
        for (const Json& p : persons) {
            EXPECT_EQ(p["faces"].size(), 1u);
            const long long id = std::stoll(p["id"].get<std::string>());
            // Ids generated for enrolment must fall within 0 to 16777214.
            EXPECT_TRUE(id >= 0 && id <= 16777214) << id;
        }
    }

    // A refused upload is not counted, and the person created for it is deleted again.
    const std::string broken = textFile(QStringLiteral("Broken.jpg"), "not a picture");
    // On t(0), `a` is enrolled again and `broken` is refused. The person count goes from 3 to 4,
    // because the person made for the broken file is removed again.
    const CliRun partial = vlface({"-t", t(0), "enrol", a, broken});
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.lines().back(), "enrolled: 1 of 2");
    EXPECT_NE(partial.out.find("LAN_EXP-4010"), std::string::npos) << partial.out;
    EXPECT_EQ(state(0)["persons"].size(), 4u);
}

TEST_F(VlfaceCli, EnrolGoesOnAfterAnAnswerThePersonCannotTake)
{
    // A terminal that accepts persons but answers with data no person record can take.
    std::atomic<int> creates{0};
    StandInTerminal terminal;
    // Each create is counted so the test can show that the second file was tried after the first
    // failed.
    terminal.server.Post("/person/create", [&](const httplib::Request&, httplib::Response& res) {
        ++creates;
        // data is a string, so it cannot be read as a person record.
        res.set_content(R"({"code":"LAN_SUS-0","success":true,"data":"created"})", "application/json");
    });
    const std::string address = terminal.start();
    const std::string a = picture(QStringLiteral("A.png"));
    const std::string b = picture(QStringLiteral("B.png"));
    const CliRun r = vlface({"-t", address, "enrol", a, b});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(creates, 2);  // the second file was still tried
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back(), "enrolled: 0 of 2");
    // The parser's text for data that is not a JSON object is passed on as the error.
    EXPECT_NE(r.out.find("The input value is not a valid Object"), std::string::npos) << r.out;
}

TEST_F(VlfaceCli, ConfigFileMembersGoOverTheDefaults)
{
    // A value the terminal already has and the file does not name goes back to the default.
    ASSERT_EQ(vlface({"-t", t(0), "config-set", textFile(QStringLiteral("first.json"), R"({"companyName":"Old"})")}).status, 0);
    const CliRun r =
        vlface({"-t", t(0), "config-set", "--over-defaults", textFile(QStringLiteral("c.json"), R"({"identifyScores":91})")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(state(0)["config"]["identifyScores"], 91);
    EXPECT_EQ(state(0)["config"]["companyName"], "K7-Face");

    const CliRun got = vlface({"--json", "-t", t(0), "config-get"});
    EXPECT_EQ(Json::parse(got.out)["data"]["identifyScores"], 91);

    const CliRun bad = vlface({"-t", t(0), "config-set", textFile(QStringLiteral("bad.json"), R"({"identifyScores":"high"})")});
    // A member whose type the record cannot take is refused with status 2.
    EXPECT_EQ(bad.status, 2) << "a file the record cannot take is an input error";
}

TEST_F(VlfaceCli, PasswordChangeNeedsTheNewPasswordAfterwards)
{
    ASSERT_EQ(vlface({"-t", t(0), "set-password", "1234"}).status, 0);
    // After the change, the default password no longer works.
    EXPECT_EQ(vlface({"-t", t(0), "restart"}).status, 1);
    EXPECT_EQ(vlface({"-t", t(0), "-p", "1234", "restart"}).status, 0);
}

struct SettingCase {
    const char* name;
    std::vector<std::string> args;
    // A JSON pointer into the simulator's state, e.g. "/door/0/content".
    std::string pointer;  // where the simulator's state shows the effect
    Json expected;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class VlfaceSetting : public VlfaceCli, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(VlfaceSetting, ReachesTheTerminal)
{
    std::vector<std::string> args = {"-t", t(0)};
    // Case arguments follow the -t option for the first terminal.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun r = vlface(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the value at the pointer is compared; the rest of the state is not checked.
    EXPECT_EQ(state(0)[Json::json_pointer(GetParam().pointer)], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VlfaceSetting,
    ::testing::Values(
        SettingCase{"Mask", {"mask", "--enable"}, "/mask/isMaskOpen", 1},
        SettingCase{"Hardware", {"hardware", "--tamper", "--volume", "0", "--brightness", "255"}, "/hardware",
                    Json::parse(R"({"antitamper":2,"audioVolume":1,"lightBrightness":100})")},
        SettingCase{"Screensaver", {"screensaver", "7", "--black-screen"}, "/screenSaver", Json::parse(R"({"time":7,"showTime":2,"mode":2})")},
        SettingCase{"ModeIcon", {"mode-icon", "hide"}, "/modeIcon", false},
        SettingCase{"OpenDoorText", {"open-door", "4", "Привет"}, "/door/0/content", R"({"displayModContent":"Привет"})"},
        SettingCase{"Prompt", {"prompt", "--text2", "two"}, "/prompt", Json::parse(R"({"text1":"","text2":"two"})")},
        SettingCase{"Attendance", {"attendance", "on"}, "/attendance/enable", 2},
        SettingCase{"CardRead", {"card-read", "start"}, "/cardReading", true},
        SettingCase{"SendData", {"send-data", "0A1b"}, "/sentData/0", "0a1b"},
        SettingCase{"Callback", {"callback", "identify", "--server", "127.0.0.1", "--base64"}, "/callbacks/identifyCallBack",
                    Json::parse(R"({"url":"http://127.0.0.1:8091/IdentifyCallBack","base64Enable":2})")},
        SettingCase{"CallbackQrDefaultPort", {"callback", "qrcode", "--server", "127.0.0.1"}, "/callbacks/qrCodeCallback/url",
                    "http://127.0.0.1:8095/QRCodeCallback"},
        SettingCase{"Ftp", {"set-ftp", "user", "secret"}, "/ftp/username", "user"},
        SettingCase{"NetStatic", {"set-net", "--ip", "10.0.0.9", "--gateway", "10.0.0.1", "--mask", "255.255.255.0"}, "/network/DNS", "10.0.0.1"},
        SettingCase{"Timezone", {"set-timezone"}, "/commands", 1},
        SettingCase{"RecordsDeleteUnix", {"records-delete-unix", "0", "1704067260000"}, "/records/0/id", "3"},
        SettingCase{"LogProcess", {"log-process"}, "/records", Json::array()},
        SettingCase{"ResetFull", {"reset", "--full"}, "/records", Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What the commands print ---

struct JsonDataCase {
    const char* name;
    std::vector<std::string> args;
    // An object is checked member by member, so a subset is enough; an array or number must match
    // data exactly.
    Json expected;  // an object: members that data has; anything else: data itself
};
void PrintTo(const JsonDataCase& c, std::ostream* os) { *os << c.name; }

class VlfaceJsonData : public VlfaceCli, public ::testing::WithParamInterface<JsonDataCase> {};

// A script reads a structured result as JSON, never a display text it would have to take apart.
TEST_P(VlfaceJsonData, IsJsonNotADisplayText)
{
    // Case arguments follow --json and the first terminal.
    std::vector<std::string> args = {"--json", "-t", t(0)};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun r = vlface(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.lines().size(), 1u) << r.out;
    const Json data = Json::parse(r.out)["data"];
    const Json& expected = GetParam().expected;
    // A non-object expectation must be equal to data as a whole.
    if (!expected.is_object()) {
        EXPECT_EQ(data, expected) << r.out;
        return;
    }
    ASSERT_TRUE(data.is_object()) << r.out;
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(data.value(key, Json()), value) << key << " in " << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VlfaceJsonData,
    ::testing::Values(
        JsonDataCase{"Info", {"info"}, Json::parse(R"({"deviceName":"Терминал 127.0.0.2","personCount":0,"faceCount":0})")},
        JsonDataCase{"ConfigGet", {"config-get"}, Json::parse(R"({"identifyScores":80,"companyName":"K7-Face"})")},
        JsonDataCase{"ConfigGetPrettyIsForText", {"config-get", "--pretty"}, Json::parse(R"({"identifyScores":80})")},
        JsonDataCase{"RecordsFind", {"records-find"}, Json::parse(R"({"pageInfo":{"index":0,"length":1000,"size":3,"total":3}})")},
        JsonDataCase{"PersonFindNobody", {"person-find"}, Json::array()},
        JsonDataCase{"LogProcess", {"log-process"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlainLineCase {
    const char* name;
    std::vector<std::string> args;
    // false: the data only needs to be non-empty.
    bool jsonObject;  // the data after "ok" is a compact JSON object
};
void PrintTo(const PlainLineCase& c, std::ostream* os) { *os << c.name; }

class VlfacePlainLine : public VlfaceCli, public ::testing::WithParamInterface<PlainLineCase> {};

// One line per terminal is what lets a script pair each result with its terminal (grep, cut).
TEST_P(VlfacePlainLine, OneLinePerTerminal)
{
    std::vector<std::string> args = {"-t", t(0) + "," + t(1)};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun r = vlface(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = t(i) + " ok ";
        // A line that does not start with the terminal's address and "ok " stops the case.
        ASSERT_EQ(lines[size_t(i)].rfind(prefix, 0), 0u) << lines[size_t(i)];
        const std::string data = lines[size_t(i)].substr(prefix.size());
        if (GetParam().jsonObject)
            EXPECT_TRUE(Json::parse(data, nullptr, false).is_object()) << data;
        else
            EXPECT_FALSE(data.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, VlfacePlainLine,
                         ::testing::Values(PlainLineCase{"ConfigGet", {"config-get"}, true},
                                           PlainLineCase{"Info", {"info"}, false},
                                           PlainLineCase{"InfoJson", {"info-json"}, true},
                                           PlainLineCase{"RecordsFind", {"records-find"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VlfaceCli, ConfigGetPrettyPutsTheIndentedRecordBelowItsLine)
{
    const CliRun r = vlface({"-t", t(0), "config-get", "--pretty"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.lines();
    // More than 3 lines: the status line and at least an opening brace, one member and a closing
    // brace.
    ASSERT_GT(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines.front(), t(0) + " ok");
    std::string block;
    // Every line after the status line is joined back together and must parse as the whole record.
    for (size_t i = 1; i < lines.size(); ++i)
        block += lines[i] + "\n";
    EXPECT_EQ(Json::parse(block)["identifyScores"], 80) << "the block is the whole record: " << block;
}

struct ConfigSetCase {
    const char* name;
    std::vector<std::string> options;
    QByteArray file;
    // Only the members listed are checked.
    Json expected;  // members of the terminal's configuration afterwards
};
void PrintTo(const ConfigSetCase& c, std::ostream* os) { *os << c.name; }

class VlfaceConfigSet : public VlfaceCli, public ::testing::WithParamInterface<ConfigSetCase> {};

TEST_P(VlfaceConfigSet, ChangesTheMembersTheFileNames)
{
    // The terminal's own values, none of them a default.
    const std::string own = textFile(QStringLiteral("own.json"), R"({"companyName":"Own","identifyScores":70,"identifyDistance":1})");
    // --over-defaults needs nothing read from the terminal, so this gives it a known starting
    // record.
    ASSERT_EQ(vlface({"-t", t(0), "config-set", "--over-defaults", own}).status, 0);

    std::vector<std::string> args = {"-t", t(0), "config-set"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(textFile(QStringLiteral("change.json"), GetParam().file));
    const CliRun r = vlface(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A successful config-set prints only "address ok".
    EXPECT_EQ(r.out, t(0) + " ok\n");
    const Json config = state(0)["config"];
    for (const auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(config.value(key, Json()), value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Files, VlfaceConfigSet,
    ::testing::Values(ConfigSetCase{"OverTheTerminalsOwn", {}, R"({"identifyScores":91})",
                                    Json::parse(R"({"identifyScores":91,"companyName":"Own","identifyDistance":1})")},
                      // The records read a member name without regard to case; so does the check.
                      ConfigSetCase{"MemberNameInAnotherCase", {}, R"({"IdentifyScores":91})",
                                    Json::parse(R"({"identifyScores":91,"companyName":"Own"})")},
                      ConfigSetCase{"OverDefaults", {"--over-defaults"}, R"({"identifyScores":91})",
                                    Json::parse(R"({"identifyScores":91,"companyName":"K7-Face","identifyDistance":2})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VlfaceConfigSetUnread, ATerminalWhoseConfigurationCannotBeReadGetsNothing)
{
    // Sending the record anyway would give the terminal defaults it never had.
    std::atomic<int> sets{0};
    StandInTerminal terminal;
    // The read is refused, so no configuration can be merged with the file.
    terminal.server.Get("/device/config", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"LAN_EXP-5002","success":false})", "application/json");
    });
    terminal.server.Post("/setConfig", [&](const httplib::Request&, httplib::Response& res) {
        ++sets;
        res.set_content(R"({"code":"LAN_SUS-0","success":true})", "application/json");
    });
    const std::string address = terminal.start();
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("c.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"identifyScores":91})");
    // Closing flushes the bytes before the command reads the file.
    file.close();

    const CliRun r = vlface({"-t", address, "config-set", file.fileName().toStdString()});
    EXPECT_EQ(r.status, 1);
    // The read refusal's code is reported as the result.
    EXPECT_NE(r.out.find(address + " error LAN_EXP-5002"), std::string::npos) << r.out;
    EXPECT_EQ(sets, 0);

    // The same file with --over-defaults needs no read, so it is sent and succeeds.
    EXPECT_EQ(vlface({"-t", address, "config-set", "--over-defaults", file.fileName().toStdString()}).status, 0);
    EXPECT_EQ(sets, 1) << "--over-defaults needs nothing from the terminal";
}

}  // namespace
