/*
 * Runs GetIpFromServerVl discovery against an AcsSim server that each test starts, loads with a
 * model of nets, servers and drivers, and stops again. Each test runs discovery with short
 * time-outs and checks the returned address list and TDriverInfo records. DiscoveryDriversTest and
 * DiscoveryFailureTest each push a table of cases through one shared check: the first a table of
 * driver lists, the second a table of bad answers and logins. Other tests read back the requests
 * AcsSim recorded, to see which net and server ids were actually sent. SetUp must have started the
 * server before a test calls setModel.
 */
#include "AcsSim.h"
#include "Discovery.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>

using namespace serverlink;

namespace {

// Id of the single net that modelWithDrivers builds.
const QString kNet = QStringLiteral("net-1");
// Id of the one device server in that net; its driver list is what discovery reads.
const QString kDeviceServer = QStringLiteral("srv-device");

// Builds a property from UTF-8 name and value, with the leading optional member left empty.
WResourcePropertyValue prop(const char* name, const char* value)
{
    return {std::nullopt, QString::fromUtf8(name), QString::fromUtf8(value)};
}

// Fills only the fields discovery reads; every other WDriverFullInfo field keeps its default,
// which the InactiveAndFaultyDriversCount case overrides by hand.
WDriverFullInfo makeDriver(const char* type, const char* id, std::optional<QString> name, const char* parent,
                           QList<WResourcePropertyValue> properties)
{
    WDriverFullInfo d;
    d.DriverType = QString::fromUtf8(type);
    d.Id = QString::fromUtf8(id);
    d.Name = std::move(name);
    d.ParentId = QString::fromUtf8(parent);
    d.Properties = std::move(properties);
    return d;
}

// Driver kinds as the server names them.
const char* const kReader = kReaderDriverType;
// Discovery matches driver types by the full string, so the shortened face type in
// OtherDriverTypesAndNearMissesAreIgnored is not taken.
const char* const kFace = kFaceDriverType;
const char* const kAccessPoint =
    "Marovex.Vorlane.Driver.Acs.AccessPointDriver, Vorlane.Driver.Acs, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
// A type that is neither a terminal nor an access point, so a reader whose parent has it gets an
// empty contrname.
const char* const kCamera = "Marovex.Vorlane.Driver.Video.CameraDriver, Vorlane.Driver.Video, Version=1.0.0.0";

// Access points have no parent and no properties; their Name is what a reader below them reports
// as contrname.
WDriverFullInfo accessPoint(const char* id, const char* name) { return makeDriver(kAccessPoint, id, QString::fromUtf8(name), "", {}); }
// The fixed Name "Reader" never shows up in results, because a reader's contrname comes from its
// parent access point.
WDriverFullInfo reader(const char* id, const char* parent, QList<WResourcePropertyValue> properties)
{
    return makeDriver(kReader, id, QStringLiteral("Reader"), parent, std::move(properties));
}
// The driver's own Name is likewise not used; a face driver's contrname comes from its "Name"
// property, as FaceDriverWithoutNamePropertyHasNoAccessPoint shows.
WDriverFullInfo face(const char* id, QList<WResourcePropertyValue> properties, std::optional<QString> name = QStringLiteral("Face driver"))
{
    return makeDriver(kFace, id, std::move(name), "", std::move(properties));
}

// One active net with one device server whose drivers are answered in the given order; the
// duplicate-address cases depend on that order.
AcsSim::Model modelWithDrivers(const QList<WDriverFullInfo>& drivers)
{
    AcsSim::Model m;
    m.nets = {WNetInfo{std::nullopt, kNet, true}};
    m.servers[kNet] = {WServerInfo{kDeviceServer, kNet, true, ServerType::DeviceServer, std::nullopt}};
    m.drivers[kDeviceServer] = drivers;
    return m;
}

class DiscoveryTest : public ::testing::Test {
protected:
    // ASSERT here stops the test before its body if the server cannot start.
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    void TearDown() override { sim.stop(); }

    // Password is always "admin"; only the login varies, so the rejected-login case can use
    // "guest". The 2000 ms time-outs keep failing cases short, and on failure error receives the
    // text the assertions print.
    bool discover(QStringList& ips, TDriverInfoList& infos, const QString& login = QStringLiteral("admin"))
    {
        DiscoveryOptions o;
        o.connectTimeoutMs = 2000;
        o.receiveTimeoutMs = 2000;
        o.error = &error;
        return GetIpFromServerVl(sim.hostPort(), login, QStringLiteral("admin"), ips, infos, o);
    }
    // The parameter sent with a call, read from the recorded requests.
    QStringList sentParameters(const QString& operation, const QString& parameter) const
    {
        QStringList out;
        for (const AcsSim::Request& r : sim.requests()) {
            // Requests are matched by SOAPAction suffix, so the result has one entry per recorded
            // call of that operation, in call order.
            if (!r.soapAction.endsWith(QLatin1Char('/') + operation))
                continue;
            const QByteArray open = QByteArray("<") + parameter.toUtf8() + QByteArray(">");
            const QByteArray close = QByteArray("</") + parameter.toUtf8() + QByteArray(">");
            const qsizetype at = r.body.indexOf(open);
            // The closing tag is searched from the opening one, so an earlier unrelated closing
            // tag cannot cut the value.
            const qsizetype end = r.body.indexOf(close, at);
            // An element present but empty gives an empty string, which compares equal to
            // QString() in the empty-id test.
            out << (at < 0 ? QStringLiteral("<none>") : QString::fromUtf8(r.body.mid(at + open.size(), end - at - open.size())));
        }
        return out;
    }

    // Default options accept the "admin" login the fixture sends.
    AcsSim sim{AcsSim::Options{}};
    // Filled by discovery through DiscoveryOptions::error when it returns false.
    QString error;
};

// ip and contrname pairs.
using Found = QList<std::pair<QString, QString>>;

// One row of the driver table: the drivers to serve and the (ip, contrname) pairs expected, in
// order.
struct DriverCase {
    const char* name;
    // Lets gtest print the case name instead of the raw bytes of the struct.
    friend void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }
    QList<WDriverFullInfo> drivers;
    Found expected;
};

class DiscoveryDriversTest : public DiscoveryTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DiscoveryDriversTest, ListsTerminalsWithTheirAccessPointNames)
{
    sim.setModel(modelWithDrivers(GetParam().drivers));
    QStringList ips;
    TDriverInfoList infos;
    ASSERT_TRUE(discover(ips, infos)) << error.toStdString();
    Found found;
    // Records come back in answer order; each is checked against a record that has only ip and
    // contrname set.
    for (const TDriverInfo& i : infos) {
        found.append({i.ip, i.contrname});
        TDriverInfo onlyTwo;
        onlyTwo.ip = i.ip;
        onlyTwo.contrname = i.contrname;
        // Any other field that discovery filled would make the two records differ.
        EXPECT_EQ(i, onlyTwo) << "only ip and contrname are filled";
    }
    EXPECT_EQ(found, GetParam().expected);
    // The ip list must hold the same addresses as the records, in the same order.
    QStringList expectedIps;
    for (const auto& [ip, name] : GetParam().expected)
        expectedIps << ip;
    EXPECT_EQ(ips, expectedIps);
}

// The table pins down discovery's rules. A reader counts only when "EnbleBiometrics" is exactly
// "True". A face driver needs no such flag and names itself by its "Name" property. An address
// ending in .1 on loopback is never taken and does not overwrite an earlier one, while any other
// later address property replaces the earlier one. Duplicate addresses are compared ignoring
// letter case, and the first in answer order wins. A reader finds its parent even when the parent
// is listed later or its id differs in case. Inactive or faulty drivers still count.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DiscoveryDriversTest,
    ::testing::Values(
        DriverCase{"ReaderWithBiometricsTrue",
                   {accessPoint("ap1", "Entrance 1"),
                    reader("r1", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("EnbleBiometrics", "True")})},
                   {{"10.0.0.7", "Entrance 1"}}},
        DriverCase{"ReaderBiometricsFalseLowercaseOrMissing",
                   {accessPoint("ap1", "Entrance 1"),
                    reader("r1", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("EnbleBiometrics", "False")}),
                    reader("r2", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.8"), prop("EnbleBiometrics", "true")}),
                    reader("r3", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.9")}),
                    reader("r4", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.10"), prop("EnableBiometrics", "True")})},
                   {}},
        DriverCase{"BiometricsBeforeAddressStillCounts",
                   {reader("r1", "ap1", {prop("EnbleBiometrics", "True"), prop("VorlaneFaceIpAddress", "10.0.0.7")})},
                   {{"10.0.0.7", ""}}},
        DriverCase{"FaceDriverNeedsNoBiometricsAndNamesItself",
                   {face("f1", {prop("Name", "Turnstile 2"), prop("VorlaneFaceIpAddress", "10.0.0.8")})},
                   {{"10.0.0.8", "Turnstile 2"}}},
        DriverCase{"LoopbackOneIsNeverTakenOtherLoopbacksAre",
                   {face("f1", {prop("VorlaneFaceIpAddress", "127.0.0.1"), prop("Name", "A")}),
                    face("f2", {prop("VorlaneFaceIpAddress", "127.0.0.2"), prop("Name", "B")})},
                   {{"127.0.0.2", "B"}}},
        DriverCase{"LoopbackOneDoesNotReplaceAnEarlierAddress",
                   {face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8"), prop("VorlaneFaceIpAddress", "127.0.0.1")})},
                   {{"10.0.0.8", ""}}},
        DriverCase{"LaterAddressPropertyReplacesEarlier",
                   {face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8"), prop("VorlaneFaceIpAddress", "10.0.0.9")})},
                   {{"10.0.0.9", ""}}},
        DriverCase{"DuplicateAddressFirstInAnswerOrderWins",
                   {accessPoint("ap1", "Entrance 1"),
                    reader("r1", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("EnbleBiometrics", "True")}),
                    face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("Name", "Hall")})},
                   {{"10.0.0.7", "Entrance 1"}}},
        DriverCase{"DuplicateInOtherLetterCase",
                   {face("f1", {prop("VorlaneFaceIpAddress", "term-a.local"), prop("Name", "First")}),
                    face("f2", {prop("VorlaneFaceIpAddress", "TERM-A.LOCAL"), prop("Name", "Second")}),
                    face("f3", {prop("VorlaneFaceIpAddress", "term-b.local"), prop("Name", "Third")})},
                   {{"term-a.local", "First"}, {"term-b.local", "Third"}}},
        DriverCase{"ReaderWithoutBiometricsLeavesItsAddressForALaterDriver",
                   {reader("r1", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.7")}),
                    face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("Name", "Hall")})},
                   {{"10.0.0.7", "Hall"}}},
        DriverCase{"AccessPointListedAfterItsReader",
                   {reader("r1", "ap9", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("EnbleBiometrics", "True")}),
                    accessPoint("AP9", "Gate 9")},
                   {{"10.0.0.7", "Gate 9"}}},
        DriverCase{"ReaderParentWithoutNameOrNotAccessControl",
                   {makeDriver(kAccessPoint, "ap1", std::nullopt, "", {}),
                    makeDriver(kCamera, "cam1", QStringLiteral("Camera"), "", {}),
                    reader("r1", "ap1", {prop("VorlaneFaceIpAddress", "10.0.0.7"), prop("EnbleBiometrics", "True")}),
                    reader("r2", "cam1", {prop("VorlaneFaceIpAddress", "10.0.0.8"), prop("EnbleBiometrics", "True")})},
                   {{"10.0.0.7", ""}, {"10.0.0.8", ""}}},
        DriverCase{"FaceDriverWithoutNamePropertyHasNoAccessPoint",
                   {face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8")}, QStringLiteral("Face 8"))},
                   {{"10.0.0.8", ""}}},
        DriverCase{"InactiveAndFaultyDriversCount",
                   {[] {
                        // Same face driver, marked inactive and in Malfunction, to show discovery
                        // ignores IsActive and State.
                        WDriverFullInfo d = face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8"), prop("Name", "Door")});
                        d.IsActive = false;
                        d.State = DeviceStateEnum::Malfunction;
                        return d;
                    }()},
                   {{"10.0.0.8", "Door"}}},
        DriverCase{"OtherDriverTypesAndNearMissesAreIgnored",
                   {makeDriver(kCamera, "c1", QStringLiteral("Cam"), "", {prop("VorlaneFaceIpAddress", "10.0.0.5")}),
                    makeDriver("Vorlane.Driver.Face.FaceRecognitionDriver", "f1", std::nullopt, "",
                               {prop("VorlaneFaceIpAddress", "10.0.0.6")}),
                    face("f2", {prop("vorlanefaceipaddress", "10.0.0.7")})},
                   {}},
        DriverCase{"NoDriversAtAll", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every server's face driver reports that server's id as its address, so the returned list shows
// which server was asked. The data server listed first is skipped, and neither the second device
// server nor net-2 is ever queried.
TEST_F(DiscoveryTest, UsesOnlyTheFirstNetAndItsFirstDeviceServer)
{
    AcsSim::Model m;
    m.nets = {WNetInfo{std::nullopt, QStringLiteral("net-1"), true}, WNetInfo{std::nullopt, QStringLiteral("net-2"), true}};
    m.servers[QStringLiteral("net-1")] = {
        WServerInfo{QStringLiteral("srv-data"), std::nullopt, true, ServerType::DataServer, std::nullopt},
        WServerInfo{QStringLiteral("srv-device"), std::nullopt, true, ServerType::DeviceServer, std::nullopt},
        WServerInfo{QStringLiteral("srv-device-2"), std::nullopt, true, ServerType::DeviceServer, std::nullopt}};
    m.servers[QStringLiteral("net-2")] = {WServerInfo{QStringLiteral("srv-other"), std::nullopt, true, ServerType::DeviceServer, std::nullopt}};
    // The address doubles as a marker naming the server it came from.
    for (const char* id : {"srv-data", "srv-device", "srv-device-2", "srv-other"})
        m.drivers[QString::fromLatin1(id)] = {face("f1", {prop("VorlaneFaceIpAddress", id)})};
    sim.setModel(m);

    QStringList ips;
    TDriverInfoList infos;
    ASSERT_TRUE(discover(ips, infos)) << error.toStdString();
    EXPECT_EQ(ips, QStringList{QStringLiteral("srv-device")});
    EXPECT_EQ(sentParameters(QStringLiteral("GetNetServers"), QStringLiteral("id")), QStringList{QStringLiteral("net-1")});
    EXPECT_EQ(sentParameters(QStringLiteral("GetServerDriversFullInfo"), QStringLiteral("serverID")),
              QStringList{QStringLiteral("srv-device")});
}

// A server whose ServerType is absent is treated as a device server and queried.
TEST_F(DiscoveryTest, ServerWithoutTypeCountsAsDeviceServer)
{
    AcsSim::Model m = modelWithDrivers({});
    m.servers[kNet] = {WServerInfo{QStringLiteral("srv-untyped"), std::nullopt, true, std::nullopt, std::nullopt}};
    m.drivers[QStringLiteral("srv-untyped")] = {face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8")})};
    sim.setModel(m);
    QStringList ips;
    TDriverInfoList infos;
    ASSERT_TRUE(discover(ips, infos)) << error.toStdString();
    EXPECT_EQ(ips, QStringList{QStringLiteral("10.0.0.8")});
}

// With no device server in the first net, discovery still calls GetServerDriversFullInfo with an
// empty serverID. AcsSim refuses that at first, so discovery fails. Once drivers are filed under
// the empty id, the same call succeeds; the server's answer alone decides the outcome.
TEST_F(DiscoveryTest, WithoutDeviceServerAsksWithEmptyIdAndTheServersAnswerDecides)
{
    AcsSim::Model m = modelWithDrivers({});
    m.servers[kNet] = {WServerInfo{QStringLiteral("srv-data"), std::nullopt, true, ServerType::DataServer, std::nullopt}};
    sim.setModel(m);
    QStringList ips;
    TDriverInfoList infos;
    EXPECT_FALSE(discover(ips, infos)) << "the stand-in refuses an unknown server";
    EXPECT_EQ(sentParameters(QStringLiteral("GetServerDriversFullInfo"), QStringLiteral("serverID")), QStringList{QString()});

    m.drivers[QString()] = {face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8")})};
    sim.setModel(m);
    EXPECT_TRUE(discover(ips, infos)) << error.toStdString();
    EXPECT_EQ(ips, QStringList{QStringLiteral("10.0.0.8")});
}

// Failures end the discovery with false and leave the caller's array as it was.
struct FailCase {
    const char* name;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
    // When set, replaces AcsSim's normal reply to every call; noNets empties the net list, and
    // login "guest" is one the default options reject.
    std::optional<AcsSim::RawAnswer> answer;
    bool noNets = false;
    QString login = QStringLiteral("admin");
};

class DiscoveryFailureTest : public DiscoveryTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DiscoveryFailureTest, ReturnsFalse)
{
    AcsSim::Model m = modelWithDrivers({face("f1", {prop("VorlaneFaceIpAddress", "10.0.0.8")})});
    if (GetParam().noNets)
        m.nets.clear();
    sim.setModel(m);
    sim.setRawAnswer(GetParam().answer);
    QStringList ips;
    // infos starts with one caller record and must come back holding only that record after any
    // failure.
    TDriverInfo callers;
    callers.ip = QStringLiteral("caller's");
    TDriverInfoList infos{callers};
    EXPECT_FALSE(discover(ips, infos, GetParam().login));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(infos, TDriverInfoList{callers});
    // ips starts empty, and no partial results may be added to it.
    EXPECT_TRUE(ips.isEmpty());
}

// One case each for a SOAP fault, an HTML error page, a rejected login and a model without nets.
INSTANTIATE_TEST_SUITE_P(
    Answers, DiscoveryFailureTest,
    ::testing::Values(
        FailCase{"SoapFault", AcsSim::RawAnswer{500, "text/xml; charset=utf-8",
                                                AcsSim::faultXml(QStringLiteral("s:Server"), QStringLiteral("Internal error"))}},
        FailCase{"HtmlErrorPage", AcsSim::RawAnswer{404, "text/html", "<html><head><title>404</title></head></html>"}},
        FailCase{"RejectedLogin", std::nullopt, false, QStringLiteral("guest")},
        FailCase{"NoNets", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Called without DiscoveryOptions; both calls return false before any request is sent, and ips
// keeps what it held.
TEST_F(DiscoveryTest, EmptyAddressOrLoginContactsNobodyAndLeavesTheList)
{
    QStringList ips{QStringLiteral("untouched")};
    TDriverInfoList infos;
    EXPECT_FALSE(GetIpFromServerVl(QString(), QStringLiteral("admin"), QStringLiteral("admin"), ips, infos));
    EXPECT_FALSE(GetIpFromServerVl(sim.hostPort(), QString(), QStringLiteral("admin"), ips, infos));
    EXPECT_EQ(ips, QStringList{QStringLiteral("untouched")});
    EXPECT_TRUE(sim.requests().empty());
}

// The same discovery reached through a TVlFaceDriver member: the three addresses come back in
// model order, each with the contrname the model gives its terminal.
TEST_F(DiscoveryTest, TerminalClientFindsTheStandInsTerminals)
{
    sim.setModel(AcsSim::modelForTerminals({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));
    TVlFaceDriver client(8000);
    QStringList ips;
    TDriverInfoList infos;
    ASSERT_TRUE(client.GetIpFromServerVl(sim.hostPort(), QStringLiteral("admin"), QStringLiteral("admin"), ips, infos));
    EXPECT_EQ(ips, (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0].contrname, QStringLiteral("Entrance 1"));
    EXPECT_EQ(infos[1].contrname, QStringLiteral("Face point 2"));
    EXPECT_EQ(infos[2].contrname, QStringLiteral("Entrance 3"));
}

}  // namespace
