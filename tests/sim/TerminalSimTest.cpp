// The simulated terminal's rules, driven through the real terminal client where it can send
// the request, and through raw requests where the client never would (bad JSON, no picture).
#include "TerminalSim.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <thread>

using Json = nlohmann::json;

namespace {

// Encodes an image as PNG bytes in memory; callers send these raw or through b64.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A light-to-dark gradient, and a picture with the dark half on the other side.
QByteArray gradientPng(bool mirrored = false)
{
    // Each column's grey level is four times its x, from 0 at the left to 252 at column 63. The
    // mirrored picture runs from 255 down to 3, so the two differ almost everywhere but share
    // their size.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = mirrored ? 255 - x * 4 : x * 4;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return png(image);
}

// Plain base64 with no line breaks, as the form fields carry it.
QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

class SimTerminal : public ::testing::Test {
protected:
    void startSim(TerminalSim::Options o = {})
    {
        o.address = QStringLiteral("127.0.0.2");
        o.port = 0;
        sim = std::make_unique<TerminalSim>(o);
        QString error;
        ASSERT_TRUE(sim->start(&error)) << error.toStdString();
        client.SetDrviverIp(sim->hostPort());
    }
    void SetUp() override { startSim(); }

    // Parses a fresh state snapshot, so each call sees the simulator as it is at that moment.
    Json state() const { return Json::parse(sim->stateJson().toStdString()); }

    // One command with exactly these fields ("pass" included by the caller); the envelope back.
    Json raw(const std::string& method, const std::string& path, const std::vector<std::pair<QString, QString>>& fields)
    {
        std::string form;
        for (const auto& [n, v] : fields)
            form += (form.empty() ? "" : "&") + QUrl::toPercentEncoding(n).toStdString() + '=' + QUrl::toPercentEncoding(v).toStdString();
        httplib::Client http(sim->address().toStdString(), sim->port());
        http.set_connection_timeout(std::chrono::milliseconds(1500));
        http.set_read_timeout(std::chrono::milliseconds(1500));
        // GET carries the form in the query and POST in the body, so the same fields can be sent
        // either way.
        auto res = method == "GET" ? http.Get((path + '?' + form).c_str())
                                   : http.Post(path.c_str(), form, "application/x-www-form-urlencoded");
        // No answer within the timeouts gives a null Json. Because parse is called without
        // exceptions, a body that is not JSON becomes a discarded value instead of throwing.
        if (!res)
            return Json();
        return Json::parse(res->body, nullptr, false);
    }
    // Puts the default password first, so tests list only the command's own fields.
    Json post(const std::string& path, const std::vector<std::pair<QString, QString>>& fields)
    {
        std::vector<std::pair<QString, QString>> all{{QStringLiteral("pass"), QStringLiteral("58061937")}};
        all.insert(all.end(), fields.begin(), fields.end());
        return raw("POST", path, all);
    }

    // Uses the real client's PersonCreate, so the request has the shape the client sends.
    bool createPerson(const QString& id, const QString& name = QStringLiteral("Anna"))
    {
        TAnsw_Person p;
        p.SetId(id);
        p.SetName(name);
        return client.PersonCreate(p);
    }

    std::unique_ptr<TerminalSim> sim;
    // The client waits 1500 ms per request; SetUp points it at the simulator.
    TVlFaceDriver client{1500};
};

// A wrong password fails with LAN_EXP-1001, and a new password containing a blank is refused with
// 2004. After a change only the new password works, the state holds it, and exactly one restart is
// counted.
TEST_F(SimTerminal, PasswordChangeChangesWhatIsChecked)
{
    client.SetDrviverPass(QStringLiteral("wrong"));
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-1001");

    client.SetDrviverPass(QStringLiteral("58061937"));
    EXPECT_FALSE(client.SetPassWord(QStringLiteral("with blank")));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-2004");
    ASSERT_TRUE(client.SetPassWord(QStringLiteral("4321")));
    EXPECT_FALSE(client.RestartDevice()) << "the old password must stop working";
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-1001");
    client.SetDrviverPass(QStringLiteral("4321"));
    EXPECT_TRUE(client.RestartDevice());
    EXPECT_EQ(state()["pass"], "4321");
    EXPECT_EQ(state()["restarts"], 1);

    // oldPass is checked on its own, even when "pass" is right.
    EXPECT_EQ(raw("POST", "/setPassWord", {{"pass", "4321"}, {"oldPass", "nope"}, {"newPass", "x"}})["code"], "LAN_EXP-2005");
}

// A command sent with the wrong HTTP method is refused with LAN_EXP-1006 and does nothing, even
// with the right password.
TEST_F(SimTerminal, WrongMethodIsRefused)
{
    EXPECT_EQ(raw("GET", "/restartDevice", {{"pass", "58061937"}})["code"], "LAN_EXP-1006");
    EXPECT_EQ(state()["restarts"], 0);
}

// The password is checked before anything else, also when a command arrives with no fields.
struct PassCase {
    const char* name;
    std::string method;
    std::vector<std::pair<QString, QString>> fields;
    const char* code;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class SimPassRefusal : public SimTerminal, public ::testing::WithParamInterface<PassCase> {};

// Each of these leaves the restart count at zero: a missing pass gives LAN_EXP-1002 whether or not
// other fields come with it, and a wrong one gives LAN_EXP-1001.
TEST_P(SimPassRefusal, IsRefusedWithItsCode)
{
    EXPECT_EQ(raw(GetParam().method, "/restartDevice", GetParam().fields)["code"], GetParam().code);
    EXPECT_EQ(state()["restarts"], 0);
}

// The wrong pass is the default with its last digit missing, so a check that compared only a
// prefix would let it through.
INSTANTIATE_TEST_SUITE_P(
    Commands, SimPassRefusal,
    ::testing::Values(PassCase{"NoFieldsAtAll", "POST", {}, "LAN_EXP-1002"},
                      PassCase{"OtherFieldsOnly", "POST", {{"delete", "true"}}, "LAN_EXP-1002"},
                      PassCase{"WrongPass", "POST", {{"pass", "5806193"}}, "LAN_EXP-1001"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PersonCase {
    const char* name;
    std::string personField;
    const char* code;
};
void PrintTo(const PersonCase& c, std::ostream* os) { *os << c.name; }

class SimPersonRefusal : public SimTerminal, public ::testing::WithParamInterface<PersonCase> {};

// Person 7 is created first so that DuplicateId can collide with it, and each refused person must
// leave exactly that one stored.
TEST_P(SimPersonRefusal, IsRefusedWithItsCode)
{
    ASSERT_TRUE(createPerson(QStringLiteral("7")));
    const Json answer = post("/person/create", {{QStringLiteral("person"), QString::fromStdString(GetParam().personField)}});
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["code"], GetParam().code);
    EXPECT_EQ(state()["persons"].size(), 1u) << "a refused person must not be stored";
}

// Ids refuse hyphens and Cyrillic letters and may be at most 255 characters long, so 256 gives
// 3003. Bad JSON, a non-object or a wrong member type give 3002, a missing or blank name gives
// 3004, an existing id gives 3005, and an empty person field gives 3001.
INSTANTIATE_TEST_SUITE_P(
    Rules, SimPersonRefusal,
    ::testing::Values(PersonCase{"NotJson", "{id:", "LAN_EXP-3002"},
                      PersonCase{"NotAnObject", "[1,2]", "LAN_EXP-3002"},
                      PersonCase{"WrongType", R"({"id":"8","name":"B","facePermission":"two"})", "LAN_EXP-3002"},
                      PersonCase{"IdWithHyphen", R"({"id":"a-1","name":"B"})", "LAN_EXP-3003"},
                      PersonCase{"IdCyrillic", R"({"id":"ид","name":"B"})", "LAN_EXP-3003"},
                      PersonCase{"Id256Long", R"({"id":")" + std::string(256, 'a') + R"(","name":"B"})", "LAN_EXP-3003"},
                      PersonCase{"NoName", R"({"id":"8"})", "LAN_EXP-3004"},
                      PersonCase{"BlankName", R"({"id":"8","name":"  "})", "LAN_EXP-3004"},
                      PersonCase{"DuplicateId", R"({"id":"7","name":"B"})", "LAN_EXP-3005"},
                      PersonCase{"Missing", "", "LAN_EXP-3001"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 255-character id is the longest accepted. A person created without an id gets one from the
// terminal, which the client writes back into the object.
TEST_F(SimTerminal, PersonsAreCreatedFoundAndDeleted)
{
    ASSERT_TRUE(createPerson(QString(255, QLatin1Char('z')), QStringLiteral("Longest id")));
    TAnsw_Person generated;
    generated.SetName(QStringLiteral("Без номера"));
    ASSERT_TRUE(client.PersonCreate(generated));
    EXPECT_FALSE(generated.Id().isEmpty()) << "the terminal's answer carries the id it gave";

    std::unique_ptr<TAnsw_FindPerson_> found;
    ASSERT_TRUE(client.PersonFind(generated.Id(), found));
    ASSERT_EQ(found->Items().size(), 1u);
    EXPECT_EQ(found->Items()[0]->Name(), QStringLiteral("Без номера"));
    EXPECT_GT(found->Items()[0]->CreateTime(), 0);
    // An empty id finds every person.
    ASSERT_TRUE(client.PersonFind(QString(), found));
    EXPECT_EQ(found->Items().size(), 2u);

    // An unknown id gives LAN_EXP-3009 for both find and delete, and the failed delete removes
    // nothing.
    EXPECT_FALSE(client.PersonFind(QStringLiteral("404"), found));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-3009");
    EXPECT_FALSE(client.PersonDelete(QStringLiteral("404")));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-3009");
    EXPECT_EQ(state()["persons"].size(), 2u);

    ASSERT_TRUE(client.PersonDelete(generated.Id()));
    EXPECT_EQ(state()["persons"].size(), 1u);
    ASSERT_TRUE(client.PersonDelete(QString()));  // "-1": everyone
    EXPECT_TRUE(state()["persons"].empty());
}

// A face for a person that does not exist gives 3009, bytes that are not a picture give 4010, and
// a decodable picture over the size limit gives 4039. A fourth face for one person gives 4012, so
// each person holds at most three.
TEST_F(SimTerminal, FacesFollowTheTerminalsLimits)
{
    const QByteArray picture = gradientPng();
    EXPECT_FALSE(client.FaceFromBytes(QStringLiteral("1"), picture));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-3009");

    ASSERT_TRUE(createPerson(QStringLiteral("1")));
    EXPECT_FALSE(client.FaceFromBytes(QStringLiteral("1"), QByteArray("GIF89a but not really a picture")));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-4010");
    // A decodable picture that is too large: trailing bytes after a PNG's end are ignored by decoders.
    EXPECT_FALSE(client.FaceFromBytes(QStringLiteral("1"), picture + QByteArray(2 * 1024 * 1024, '\0')));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-4039");

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.Face(QStringLiteral("1"), b64(picture), true)) << "face " << i;
    EXPECT_FALSE(client.Face(QStringLiteral("1"), b64(picture), true));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-4012");

    // The stored faces record the decoded size, 64 by 48 as drawn by gradientPng.
    const Json faces = state()["persons"][0]["faces"];
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0]["width"], 64);
    EXPECT_EQ(faces[0]["height"], 48);
    QString info;
    ASSERT_TRUE(client.GetDeviceInfo(info));
    // The device info text ends with the counts of persons and faces.
    EXPECT_TRUE(info.endsWith(QStringLiteral("personCount=1 faceCount=3"))) << info.toStdString();

    // FaceDeletePerson removes the person's faces but keeps the person.
    ASSERT_TRUE(client.FaceDeletePerson(QStringLiteral("1")));
    EXPECT_TRUE(state()["persons"][0]["faces"].empty());
}

// Identical gradients must score at least 95 percent, and mirrored ones below 70.
TEST_F(SimTerminal, PhotoComparisonScoresSameAndDifferentPictures)
{
    qint64 percent = 0;
    ASSERT_TRUE(client.PhotoComparison(b64(gradientPng()), b64(gradientPng()), percent));
    EXPECT_GE(percent, 95);
    ASSERT_TRUE(client.PhotoComparison(b64(gradientPng()), b64(gradientPng(true)), percent));
    EXPECT_LT(percent, 70);

    // The score is always written as "0." and four digits.
    const Json same = post("/photoComparison", {{"img1", b64(gradientPng())}, {"img2", b64(gradientPng())}});
    // Two identical pictures score 0.9999, and dump printing it without quotes shows the data is a
    // JSON number, not text.
    EXPECT_EQ(same["data"].dump(), "0.9999");

    // A short base64 text that is no picture gives 4028 in img1 and 4029 in img2, and a missing
    // img1 gives 4026.
    EXPECT_EQ(post("/photoComparison", {{"img1", "AAAA"}, {"img2", b64(gradientPng())}})["code"], "LAN_EXP-4028");
    EXPECT_EQ(post("/photoComparison", {{"img1", b64(gradientPng())}, {"img2", "AAAA"}})["code"], "LAN_EXP-4029");
    EXPECT_EQ(post("/photoComparison", {{"img2", b64(gradientPng())}})["code"], "LAN_EXP-4026");
}

// Five records with pages of three: the first page holds three records in rising time order, while
// Total still counts all five.
TEST_F(SimTerminal, RecordsAreFoundByPageAndDeletedByTime)
{
    TerminalSim::Options o;
    o.records = 5;
    o.pageSize = 3;
    startSim(o);

    std::unique_ptr<TAnsw_FindRecords> logs;
    ASSERT_TRUE(client.FindRecords(QString(), QDateTime(), QDateTime(), logs));
    EXPECT_EQ(logs->PageInfo().Total(), 5);
    ASSERT_EQ(logs->Records().size(), 3u) << "one page at most";
    EXPECT_LT(logs->Records()[0]->Time(), logs->Records()[1]->Time());

    // Both bounds belong to the range.
    const qint64 first = logs->Records()[0]->Time();
    const qint64 second = logs->Records()[1]->Time();
    // Deleting from the first record's time to the second's removes both, which leaves three.
    ASSERT_TRUE(client.DeleteRecordsByUnixTime(QString(), first, second));
    EXPECT_EQ(state()["records"].size(), 3u);

    // LogProcess reports 3 for the three remaining records, and none are left afterwards.
    EXPECT_EQ(client.LogProcess(logs), 3);
    EXPECT_TRUE(state()["records"].empty());
}

// A config written by one client is read back by a second client with the same values, non-ASCII
// text included. Texts that are not JSON, not an object, or hold a wrong member type give 2008 and
// change nothing.
TEST_F(SimTerminal, ConfigurationIsWrittenReadAndGuarded)
{
    client.Config().SetIdentifyScores(93);
    client.Config().SetCompanyName(QStringLiteral("Компания"));
    ASSERT_TRUE(client.SetConfig());
    EXPECT_EQ(state()["config"]["identifyScores"], 93);

    TVlFaceDriver other(1500);
    other.SetDrviverIp(sim->hostPort());
    ASSERT_TRUE(other.GetDeviceConfig());
    EXPECT_EQ(other.Config().IdentifyScores(), 93);
    EXPECT_EQ(other.Config().CompanyName(), QStringLiteral("Компания"));

    for (const char* bad : {"not json", "[1]", R"({"identifyScores":"high","companyName":"X"})"})
        EXPECT_EQ(post("/setConfig", {{"config", bad}})["code"], "LAN_EXP-2008") << bad;
    EXPECT_EQ(state()["config"]["companyName"], "Компания") << "a refused text changes nothing";
}

// Values are stored the way the terminal's state keeps them, not as passed:
// SetHardWareInterface(true, 0, 255) shows up as antitamper 2, audioVolume 1 and lightBrightness
// 100, and DHCP false as isDHCPMod 2.
TEST_F(SimTerminal, SettingsLandInTheState)
{
    ASSERT_TRUE(client.SetNetInfo(false, QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.1"), QStringLiteral("255.255.255.0")));
    // An octet of 300 makes the address invalid, and it is refused with 2073.
    EXPECT_FALSE(client.SetNetInfo(false, QStringLiteral("10.0.0.300"), QStringLiteral("10.0.0.1"), QStringLiteral("255.255.255.0")));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-2073");
    ASSERT_TRUE(client.SetHardWareInterface(true, 0, 255));
    ASSERT_TRUE(client.SetMaskConfig(true, true));
    client.TempConfig().SetErrorTemperature(QStringLiteral("38.0"));
    ASSERT_TRUE(client.SetTemperatureConfig());
    ASSERT_TRUE(client.SetIdentifyCallBack(QStringLiteral("127.0.0.1"), true, 8091));
    ASSERT_TRUE(client.SetDeviceHeartBeat(QStringLiteral("127.0.0.1"), 8091));
    ASSERT_TRUE(client.DeviceScreenSaverTime(5, true, true));

    const Json s = state();
    EXPECT_EQ(s["network"]["ip"], "10.0.0.9");
    EXPECT_EQ(s["network"]["isDHCPMod"], 2);
    EXPECT_EQ(s["hardware"], Json::parse(R"({"antitamper":2,"audioVolume":1,"lightBrightness":100})"));
    EXPECT_EQ(s["mask"]["isMaskOpen"], 1);
    EXPECT_EQ(s["mask"]["isMaskForceOpen"], 2);
    EXPECT_EQ(s["temperature"]["errorTemperature"], "38.0");
    EXPECT_EQ(s["screenSaver"], Json::parse(R"({"time":5,"showTime":1,"mode":2})"));

    // The callback URLs are built from host and port with fixed paths, and base64 set to true is
    // stored as 2.
    QString callbacks;
    ASSERT_TRUE(client.GetCallBack(callbacks));
    const Json c = Json::parse(callbacks.toStdString());
    EXPECT_EQ(c["identifyCallBack"]["url"], "http://127.0.0.1:8091/IdentifyCallBack");
    EXPECT_EQ(c["identifyCallBack"]["base64Enable"], 2);
    EXPECT_EQ(c["deviceHeartBeat"]["url"], "http://127.0.0.1:8091/DeviceHeartBeat");

    // A reset puts the settings back and, only when full, also forgets persons.
    ASSERT_TRUE(createPerson(QStringLiteral("5")));
    // A partial reset puts the audio volume back to 50 and keeps person 5; only the full reset
    // empties the persons.
    ASSERT_TRUE(client.DeviceReset(false));
    EXPECT_EQ(state()["hardware"]["audioVolume"], 50);
    EXPECT_EQ(state()["persons"].size(), 1u);
    ASSERT_TRUE(client.DeviceReset(true));
    EXPECT_TRUE(state()["persons"].empty());
}

// A terminal started without the hardware interface answers that command with LAN_EXP-1006.
TEST_F(SimTerminal, TerminalWithoutHardwareInterfaceSaysSo)
{
    TerminalSim::Options o;
    o.hardwareInterface = false;
    startSim(o);
    // The client counts this answer as success but keeps its code.
    EXPECT_TRUE(client.SetHardWareInterface(false, 50, 80));
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-1006");
}

// The simulator's own control paths answer over HTTP like its command paths do.
TEST_F(SimTerminal, ControlPathsAreServedOverHttp)
{
    // A raw HTTP client is needed because the /sim paths take JSON bodies that the terminal client
    // never sends.
    httplib::Client http(sim->address().toStdString(), sim->port());
    http.set_connection_timeout(std::chrono::milliseconds(1500));
    http.set_read_timeout(std::chrono::milliseconds(1500));

    // A 404 fault makes every command answer with that status and body, which the client reports
    // as -4.
    auto faults = http.Post("/sim/faults", R"({"status":404,"body":"gone"})", "application/json");
    ASSERT_TRUE(faults);
    EXPECT_EQ(faults->status, 200);
    EXPECT_EQ(sim->faults().status, 404);
    EXPECT_EQ(sim->faults().body, QStringLiteral("gone"));
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(client.LastErrCode(), "-4");

    // Faults of the wrong type are refused and change nothing.
    for (const char* bad : {R"({"delayMs":"slow"})", R"({"hang":1})", "[]", "not json"}) {
        auto refused = http.Post("/sim/faults", bad, "application/json");
        ASSERT_TRUE(refused) << bad;
        EXPECT_EQ(refused->status, 400) << bad;
    }
    // The refused posts left the 404 fault in place.
    EXPECT_EQ(sim->faults().status, 404);

    // An empty fault object clears the faults. An event can then be requested but fails with 409,
    // because no callback address has been set.
    ASSERT_TRUE(http.Post("/sim/faults", "{}", "application/json"));
    auto event = http.Post("/sim/event", R"({"personId":"7"})", "application/json");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 409) << "no event address set yet";
    EXPECT_EQ(event->body, "no event callback address set");
}

struct FaultCase {
    const char* name;
    SimFaults faults;
    const char* code;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFault : public SimTerminal, public ::testing::WithParamInterface<FaultCase> {};

// A client with a 400 ms timeout must fail against each fault with the fault's code, and within
// three seconds, so a hang or a 900 ms delay ends on the client's timeout. Clearing the faults
// lets the next restart succeed.
TEST_P(SimFault, ClientSeesTheFault)
{
    TVlFaceDriver quick(400);
    quick.SetDrviverIp(sim->hostPort());
    sim->setFaults(GetParam().faults);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(quick.RestartDevice());
    EXPECT_EQ(quick.LastErrCode(), GetParam().code);
    EXPECT_LT(timer.elapsed(), 3000);
    sim->setFaults({});
    EXPECT_TRUE(quick.RestartDevice()) << "the terminal recovers once the fault is gone";
}

// The first value is the delay in ms, where 900 is over the 400 ms timeout, followed by hang,
// status, body and closeMidAnswer. Only 404 gives -4, while 500, timeouts and a cut answer all
// give -1.
INSTANTIATE_TEST_SUITE_P(Faults, SimFault,
                         ::testing::Values(FaultCase{"Hang", SimFaults{0, true, 0, {}, false}, "-1"},
                                           FaultCase{"SlowerThanTimeout", SimFaults{900, false, 0, {}, false}, "-1"},
                                           FaultCase{"Status404", SimFaults{0, false, 404, QStringLiteral("gone"), false}, "-4"},
                                           FaultCase{"Status500", SimFaults{0, false, 500, QStringLiteral("oops"), false}, "-1"},
                                           FaultCase{"CloseMidAnswer", SimFaults{0, false, 0, {}, true}, "-1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second server on an address and port already in use must fail, not share the port and
// answer every other request.
enum class Holder { Simulator, LibraryServer, Nobody };
// Who takes the address first: a TerminalSim, the HTTP library's own server, or nobody, when the
// address cannot be bound at all.
struct StartRefusalCase {
    const char* name;
    Holder holder;
    const char* address;
};
void PrintTo(const StartRefusalCase& c, std::ostream* os) { *os << c.name; }

class SimStartRefusal : public ::testing::TestWithParam<StartRefusalCase> {};

TEST_P(SimStartRefusal, FailsNamingAddressAndPort)
{
    const StartRefusalCase& c = GetParam();
    std::unique_ptr<TerminalSim> simulator;
    httplib::Server library;  // with the library's own socket options
    std::thread libraryThread;
    // 8090 is used only when nobody holds the address; the other cases take the holder's port.
    quint16 port = 8090;
    if (c.holder == Holder::Simulator) {
        TerminalSim::Options o;
        o.address = QString::fromLatin1(c.address);
        o.port = 0;
        simulator = std::make_unique<TerminalSim>(o);
        ASSERT_TRUE(simulator->start());
        port = simulator->port();
    } else if (c.holder == Holder::LibraryServer) {
        // bind_to_any_port returns the chosen port, and anything not above zero means failure.
        // Listening then runs on its own thread, and the loop waits until the server reports it is
        // running.
        const int bound = library.bind_to_any_port(c.address);
        ASSERT_GT(bound, 0);
        port = quint16(bound);
        libraryThread = std::thread([&] { library.listen_after_bind(); });
        while (!library.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    TerminalSim::Options o;
    o.address = QString::fromLatin1(c.address);
    o.port = port;
    TerminalSim second(o);
    QString error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("%1:%2").arg(o.address).arg(port))) << error.toStdString();

    // Four restarts all counted by the first simulator show that the second did not share the port
    // and take some of the requests.
    if (simulator) {
        TVlFaceDriver client(1500);
        client.SetDrviverIp(simulator->hostPort());
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(client.RestartDevice());
        EXPECT_EQ(Json::parse(simulator->stateJson().toStdString())["restarts"], 4) << "every request reaches the first";
    }
    // The library server is stopped and its thread joined only when one was started.
    if (libraryThread.joinable()) {
        library.stop();
        libraryThread.join();
    }
}

INSTANTIATE_TEST_SUITE_P(Bind, SimStartRefusal,
                         ::testing::Values(StartRefusalCase{"AnotherSimulator", Holder::Simulator, "127.0.0.2"},
                                           StartRefusalCase{"AnotherHttpServer", Holder::LibraryServer, "127.0.0.2"},
                                           // TEST-NET-1: no interface of this machine has it.
                                           StartRefusalCase{"AddressNotOnThisMachine", Holder::Nobody, "192.0.2.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimFarm, FailsWholeWhenOneAddressIsTaken)
{
    TerminalSim::Options o;
    o.address = QStringLiteral("127.0.0.3");
    o.port = 0;
    TerminalSim holder(o);
    ASSERT_TRUE(holder.start());

    TerminalSimFarm farm;
    QString error;
    EXPECT_FALSE(farm.start(3, QStringLiteral("127.0.0.2"), holder.port(), QStringLiteral("58061937"), &error));
    EXPECT_TRUE(error.contains(holder.hostPort())) << error.toStdString();
    EXPECT_TRUE(farm.terminals().empty());

    // The terminal the farm had started before the failure let go of its address.
    o.address = QStringLiteral("127.0.0.2");
    o.port = holder.port();
    TerminalSim again(o);
    EXPECT_TRUE(again.start(&error)) << error.toStdString();
}

}  // namespace
