/*
 * Checks WNetworkService's SOAP calls against an AcsSim server, with the platform clock and local
 * time zone overridden so the security time window is fixed. Recorded requests are parsed back
 * into XmlElement trees with namespaces resolved. The tests then check them element by element:
 * transport headers, a WS-Security header with a Timestamp and a plain UsernameToken, and the
 * operation body. Other tests feed raw answers to check decoding, and check that bad answers,
 * rejected logins, windows outside the server's clock, bad addresses, hangs and trickled answers
 * each end in ESoapError. SetUp sets the overrides and TearDown clears them, so later tests see
 * the real clock.
 */
#include "AcsSim.h"
#include "Platform.h"
#include "WNetworkService.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <atomic>
#include <thread>

using namespace serverlink;

namespace {

// A fixed instant with milliseconds; in SetUp's UTC+3 zone it is written as 17:05:09.250+03:00.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-09T14:05:09.250Z"), Qt::ISODateWithMs);

// One element of a recorded request, read back with the namespaces resolved.
struct XmlElement {
    // Namespace URI as resolved by the reader, so prefixes in the XML do not matter.
    QString nsUri;
    QString name;
    QXmlStreamAttributes attributes;
    // All non-whitespace character runs of this element joined together; indentation never shows
    // up.
    QString text;
    QList<XmlElement> children;
};

// Must be called with the reader on a start element. It reads up to the matching end element, and
// each nested start element recurses and consumes its own end. On a reader error, Invalid ends the
// loop and the partial element is returned.
XmlElement readElement(QXmlStreamReader& r)
{
    XmlElement e{r.namespaceUri().toString(), r.name().toString(), r.attributes(), {}, {}};
    while (r.readNext() != QXmlStreamReader::Invalid && !r.isEndElement()) {
        if (r.isStartElement())
            e.children.append(readElement(r));
        else if (r.isCharacters() && !r.isWhitespace())
            e.text += r.text();
    }
    return e;
}

// Skips the XML declaration and anything else before the root. A parse error fails the test
// through EXPECT rather than throwing, and empty input gives an element with empty names.
XmlElement parse(const QByteArray& xml)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd() && !r.isStartElement())
        r.readNext();
    XmlElement root = readElement(r);
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return root;
}

// Child local names in document order, so one comparison checks both which elements exist and
// their order.
QStringList names(const XmlElement& e)
{
    QStringList out;
    for (const XmlElement& c : e.children)
        out << c.name;
    return out;
}

// An out-of-range index returns a shared empty element, so chained lookups into a short tree fail
// the next EXPECT instead of reading out of bounds.
const XmlElement& child(const XmlElement& e, int index)
{
    static const XmlElement none;
    return index < e.children.size() ? e.children[index] : none;
}

// Its answers hold two nets and two servers, which AnswerRecordsAreDecoded and the escaping test
// rely on.
AcsSim::Model smallModel()
{
    return AcsSim::modelForTerminals({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
}

class SoapSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zone and clock are fixed before the server starts, so the first request already carries
        // the known window.
        platform::setLocalTimeZoneOverride(QTimeZone(3 * 3600));
        platform::setCurrentDateTimeOverride(kNow);
        ASSERT_TRUE(sim.start());
        sim.setModel(smallModel());
    }
    void TearDown() override
    {
        sim.stop();
        // Clearing both overrides restores the real zone and clock for tests that run later in the
        // same process.
        platform::setLocalTimeZoneOverride(std::nullopt);
        platform::setCurrentDateTimeOverride(std::nullopt);
    }
    // Each call replaces the previous session; 2000 ms connect and receive time-outs bound any
    // failing call.
    WNetworkService& session()
    {
        m_session = std::make_unique<WNetworkService>(sim.hostPort(), QStringLiteral("admin"), QStringLiteral("admin"));
        m_session->setTimeouts(2000, 2000);
        return *m_session;
    }
    // Parses the body of the newest recorded request, or returns an empty element when none was
    // recorded.
    XmlElement lastEnvelope() const
    {
        const auto requests = sim.requests();
        return requests.empty() ? XmlElement{} : parse(requests.back().body);
    }
    AcsSim sim{AcsSim::Options{}};
    std::unique_ptr<WNetworkService> m_session;
};

}  // namespace

TEST_F(SoapSessionTest, RequestCarriesTransportHeadersAndSecurityHeaderElementByElement)
{
    auto& s = session();
    ASSERT_NO_THROW(s.GetNetServers(QStringLiteral("00000001-0000-4000-8000-000000000001")));

    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    const AcsSim::Request& req = requests.front();
    EXPECT_EQ(req.path, QStringLiteral("/WNetworkServer/WNetworkService.svc"));
    EXPECT_EQ(req.soapAction, QString::fromLatin1(kServiceNamespace) + QStringLiteral("/IWDataService/GetNetServers"));
    EXPECT_EQ(req.contentType, QStringLiteral("text/xml; charset=utf-8"));
    EXPECT_EQ(req.accept, QStringLiteral("*/*"));
    // The declaration must be the very first bytes, with no BOM or whitespace in front.
    EXPECT_TRUE(req.body.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << req.body.left(60).toStdString();

    const XmlElement env = parse(req.body);
    EXPECT_EQ(env.nsUri, QString::fromLatin1(kSoapEnvelopeNamespace));
    EXPECT_EQ(names(env), (QStringList{QStringLiteral("Header"), QStringLiteral("Body")}));

    const XmlElement& header = child(env, 0);
    ASSERT_EQ(header.children.size(), 1);
    const XmlElement& security = header.children.front();
    EXPECT_EQ(security.name, QStringLiteral("Security"));
    EXPECT_EQ(security.nsUri, QString::fromLatin1(kWsseNamespace));
    // Security carries no attributes, only the two child elements checked next.
    EXPECT_TRUE(security.attributes.isEmpty()) << "neither mustUnderstand nor actor";
    EXPECT_EQ(names(security), (QStringList{QStringLiteral("Timestamp"), QStringLiteral("UsernameToken")}));

    const XmlElement& timestamp = child(security, 0);
    EXPECT_EQ(timestamp.nsUri, QString::fromLatin1(kWsuNamespace));
    EXPECT_EQ(names(timestamp), (QStringList{QStringLiteral("Created"), QStringLiteral("Expires")}));
    // Created and Expires must both be in the wsu namespace, like their Timestamp parent.
    EXPECT_EQ(child(timestamp, 0).nsUri, QString::fromLatin1(kWsuNamespace));
    EXPECT_EQ(child(timestamp, 1).nsUri, QString::fromLatin1(kWsuNamespace));

    const XmlElement& token = child(security, 1);
    EXPECT_EQ(token.nsUri, QString::fromLatin1(kWsseNamespace));
    EXPECT_TRUE(token.attributes.isEmpty());
    // The token holds exactly Username and Password, both as plain text.
    EXPECT_EQ(names(token), (QStringList{QStringLiteral("Username"), QStringLiteral("Password")})) << "no nonce, no created";
    EXPECT_EQ(child(token, 0).text, QStringLiteral("admin"));
    EXPECT_EQ(child(token, 1).text, QStringLiteral("admin"));
    EXPECT_EQ(child(token, 1).nsUri, QString::fromLatin1(kWsseNamespace));
    EXPECT_TRUE(child(token, 1).attributes.isEmpty()) << "the password carries no Type";

    // The body's first child is the operation element, in the service namespace, with its
    // parameters as children.
    const XmlElement& op = child(child(env, 1), 0);
    EXPECT_EQ(op.name, QStringLiteral("GetNetServers"));
    EXPECT_EQ(op.nsUri, QString::fromLatin1(kServiceNamespace));
    EXPECT_EQ(names(op), QStringList{QStringLiteral("id")});
    EXPECT_EQ(child(op, 0).text, QStringLiteral("00000001-0000-4000-8000-000000000001"));
}

// A std::nullopt workplace module is sent as an empty element with xsi:nil="true", not left out.
TEST_F(SoapSessionTest, DriversCallSendsServerIdAndNilWorkplaceModule)
{
    auto& s = session();
    ASSERT_NO_THROW(s.GetServerDriversFullInfo(QStringLiteral("00000002-0000-4000-8000-000000000002"), std::nullopt));
    const XmlElement op = child(child(lastEnvelope(), 1), 0);
    EXPECT_EQ(op.name, QStringLiteral("GetServerDriversFullInfo"));
    EXPECT_EQ(names(op), (QStringList{QStringLiteral("serverID"), QStringLiteral("workplaceModuleId")}));
    EXPECT_EQ(child(op, 0).text, QStringLiteral("00000002-0000-4000-8000-000000000002"));
    EXPECT_EQ(child(op, 1).attributes.value(QString::fromLatin1(kXsiNamespace), QStringLiteral("nil")), QStringLiteral("true"));
    EXPECT_TRUE(child(op, 1).text.isEmpty());
}

// AcsSim is built here with these credentials, so a wrongly escaped login or password would be
// refused. The fixture's own server is stopped first.
TEST_F(SoapSessionTest, LoginAndPasswordWithMarkupCharactersAreEscapedAndAccepted)
{
    const QString login = QStringLiteral("o'neil&<co>");
    const QString password = QStringLiteral("p]]>\"&<x/>ё");
    sim.stop();
    AcsSim::Options o;
    o.login = login;
    o.password = password;
    AcsSim strict(o);
    ASSERT_TRUE(strict.start());
    strict.setModel(smallModel());
    WNetworkService s(strict.hostPort(), login, password);
    s.setTimeouts(2000, 2000);
    EXPECT_EQ(s.GetAllNets().size(), 2);
    // Path: Envelope, then Header, then Security, then the UsernameToken at index 1; parsing
    // unescapes the text, so equality proves the round trip.
    const XmlElement token = child(child(child(parse(strict.requests().back().body), 0), 0), 1);
    EXPECT_EQ(child(token, 0).text, login);
    EXPECT_EQ(child(token, 1).text, password);
}

// The clock moves 60 s before each call. Each call must build a new Timestamp from the current
// clock, with Expires 65 × 60 = 3900 s after Created.
TEST_F(SoapSessionTest, EachCallCarriesAFreshWindowOf65Minutes)
{
    auto& s = session();
    QStringList created;
    for (int minute = 0; minute < 3; ++minute) {
        platform::setCurrentDateTimeOverride(kNow.addSecs(60 * minute));
        ASSERT_NO_THROW(s.GetAllNets());
        // Path: Envelope, then Header, then Security, then Timestamp.
        const XmlElement timestamp = child(child(child(lastEnvelope(), 0), 0), 0);
        created << child(timestamp, 0).text;
        const QDateTime c = QDateTime::fromString(child(timestamp, 0).text, Qt::ISODateWithMs);
        const QDateTime e = QDateTime::fromString(child(timestamp, 1).text, Qt::ISODateWithMs);
        EXPECT_EQ(c, kNow.addSecs(60 * minute)) << "minute " << minute;
        EXPECT_EQ(c.secsTo(e), 65 * 60) << "minute " << minute;
    }
    // Written in the UTC+3 zone: 14:05:09.250Z becomes 17:05:09.250+03:00, then one minute later
    // on each call.
    EXPECT_EQ(created, (QStringList{QStringLiteral("2026-12-09T17:05:09.250+03:00"),
                                    QStringLiteral("2026-12-09T17:06:09.250+03:00"),
                                    QStringLiteral("2026-12-09T17:07:09.250+03:00")}));
}

// Time text of the window in several workstation zones, for the same instant.
struct ZoneCase {
    const char* name;
    friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }
    // Offset of the workstation zone east of UTC, in seconds.
    int offsetSeconds;
    const char* created;
    const char* expires;
};

class SoapTimeZoneTest : public SoapSessionTest, public ::testing::WithParamInterface<ZoneCase> {};

// Replaces SetUp's zone before the session is made. For UTC-5, 14:05:09.250Z becomes
// 09:05:09.250-05:00, and Expires is 65 minutes on at 10:10:09.250-05:00.
TEST_P(SoapTimeZoneTest, WindowIsWrittenInLocalTimeWithTheOffset)
{
    platform::setLocalTimeZoneOverride(QTimeZone(GetParam().offsetSeconds));
    auto& s = session();
    ASSERT_NO_THROW(s.GetAllNets());
    const XmlElement timestamp = child(child(child(lastEnvelope(), 0), 0), 0);
    EXPECT_EQ(child(timestamp, 0).text, QString::fromLatin1(GetParam().created));
    EXPECT_EQ(child(timestamp, 1).text, QString::fromLatin1(GetParam().expires));
}

// UTC is written with "Z"; half-hour offsets keep their minutes, and +14:00 moves the local date
// to the next day.
INSTANTIATE_TEST_SUITE_P(
    Zones, SoapTimeZoneTest,
    ::testing::Values(ZoneCase{"UtcPlus3", 3 * 3600, "2026-12-09T17:05:09.250+03:00", "2026-12-09T18:10:09.250+03:00"},
                      ZoneCase{"Utc", 0, "2026-12-09T14:05:09.250Z", "2026-12-09T15:10:09.250Z"},
                      ZoneCase{"UtcMinus5", -5 * 3600, "2026-12-09T09:05:09.250-05:00", "2026-12-09T10:10:09.250-05:00"},
                      ZoneCase{"UtcPlus5h30", 5 * 3600 + 1800, "2026-12-09T19:35:09.250+05:30", "2026-12-09T20:40:09.250+05:30"},
                      ZoneCase{"UtcMinus3h30", -(3 * 3600 + 1800), "2026-12-09T10:35:09.250-03:30", "2026-12-09T11:40:09.250-03:30"},
                      ZoneCase{"UtcPlus14AcrossMidnight", 14 * 3600, "2026-12-10T04:05:09.250+14:00", "2026-12-10T05:10:09.250+14:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The offset comes from the instant itself. 10:00:00.007Z in summer becomes 12:00:00.007+02:00,
// and six months later 11:00:00.007+01:00. Milliseconds always take three digits, so .007 keeps
// its leading zeros.
TEST(SoapTimeTextTest, MillisecondsAndOffsetOfTheInstantItself)
{
    // Daylight saving in force: the offset of that instant, not the zone's standard one.
    const QTimeZone berlin("Europe/Berlin");
    // Skipped where the system has no zone database for the named zone.
    if (!berlin.isValid())
        GTEST_SKIP() << "no time-zone data";
    const QDateTime summer = QDateTime::fromString(QStringLiteral("2026-07-01T10:00:00.007Z"), Qt::ISODateWithMs);
    EXPECT_EQ(timeText(summer.toTimeZone(berlin)), QStringLiteral("2026-07-01T12:00:00.007+02:00"));
    EXPECT_EQ(timeText(summer.addMonths(6).toTimeZone(berlin)), QStringLiteral("2027-01-01T11:00:00.007+01:00"));
}

TEST_F(SoapSessionTest, AnswerRecordsAreDecoded)
{
    auto& s = session();
    const QList<WNetInfo> nets = s.GetAllNets();
    ASSERT_EQ(nets.size(), 2);
    // Id is optional; the model gives every net one, so dereferencing is expected to hold.
    const QList<WServerInfo> servers = s.GetNetServers(*nets.first().Id);
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].ServerType, ServerType::DataServer);
    EXPECT_EQ(servers[1].ServerType, ServerType::DeviceServer);

    // Decoded drivers are compared against the same model the server answers from.
    const QList<WDriverFullInfo> drivers = s.GetServerDriversFullInfo(*servers[1].Id, std::nullopt);
    const QList<WDriverFullInfo> expected = smallModel().drivers.value(*servers[1].Id);
    ASSERT_EQ(drivers.size(), expected.size());
    const WDriverFullInfo& reader = drivers[1];
    EXPECT_EQ(reader.DriverType, expected[1].DriverType);
    EXPECT_EQ(reader.Id, expected[1].Id);
    EXPECT_EQ(reader.ParentId, expected[1].ParentId);
    // The Name comes from the answer, not from the model's driver type.
    EXPECT_EQ(reader.Name, QStringLiteral("Reader 1"));
    EXPECT_EQ(reader.IsActive, true);
    EXPECT_EQ(reader.State, DeviceStateEnum::OK);
    ASSERT_TRUE(reader.Properties);
    ASSERT_EQ(reader.Properties->size(), 3);
    // The terminal address is the second of the reader's three properties.
    EXPECT_EQ((*reader.Properties)[1].PropertyName, QStringLiteral("VorlaneFaceIpAddress"));
    EXPECT_EQ((*reader.Properties)[1].Value, QStringLiteral("127.0.0.2"));
}

// The answer uses prefixes other than the client's, array items in their own namespace, nil
// members and a LastUpdated with seven fractional digits. An enum value is also given only as
// element text.
TEST_F(SoapSessionTest, ForeignPrefixesNilsAndLongFractionsAreRead)
{
    // Shaped like a WCF answer: other prefixes, nil members, seven fractional digits.
    sim.setRawAnswer(AcsSim::RawAnswer{200, "text/xml; charset=utf-8", R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>
<GetServerDriversFullInfoResponse xmlns="http://schemas.marovex.com/vorlane/2017/wnetwork">
<GetServerDriversFullInfoResult xmlns:x="http://schemas.datacontract.org/2004/07/Marovex.Vorlane.DAL.Entities.Entity" xmlns:i="http://www.w3.org/2001/XMLSchema-instance">
<x:WDriverFullInfo><x:DriverType>T</x:DriverType><x:FilterTagIds xmlns:b="http://schemas.microsoft.com/2003/10/Serialization/Arrays"><b:guid>g1</b:guid><b:guid>g2</b:guid></x:FilterTagIds>
<x:Id>d1</x:Id><x:IsActive>false</x:IsActive><x:Name i:nil="true"/><x:Properties><x:WResourcePropertyValue><x:LastUpdated>2026-12-09T17:05:09.2500000+03:00</x:LastUpdated>
<x:PropertyName>Name</x:PropertyName><x:Value i:nil="true"/></x:WResourcePropertyValue></x:Properties>
<x:State xmlns:d="http://schemas.datacontract.org/2004/07/Marovex.Vorlane.DAL.Entities.Driver">Shutdowning</x:State><x:States i:nil="true"/></x:WDriverFullInfo>
</GetServerDriversFullInfoResult></GetServerDriversFullInfoResponse></s:Body></s:Envelope>)"});
    auto& s = session();
    // The raw answer replaces the server's normal reply, so the empty server id does not matter.
    const QList<WDriverFullInfo> drivers = s.GetServerDriversFullInfo(QString(), std::nullopt);
    ASSERT_EQ(drivers.size(), 1);
    const WDriverFullInfo& d = drivers.front();
    EXPECT_EQ(d.DriverType, QStringLiteral("T"));
    EXPECT_EQ(d.FilterTagIds, (QList<QString>{QStringLiteral("g1"), QStringLiteral("g2")}));
    EXPECT_EQ(d.IsActive, false);
    EXPECT_FALSE(d.Name.has_value());
    EXPECT_FALSE(d.States.has_value());
    EXPECT_EQ(d.State, DeviceStateEnum::Shutdowning);
    ASSERT_TRUE(d.Properties && d.Properties->size() == 1);
    // 17:05:09.2500000+03:00 is the same instant as kNow, so the extra digits parse to the same
    // time.
    EXPECT_EQ(d.Properties->front().LastUpdated, kNow);
    EXPECT_FALSE(d.Properties->front().Value.has_value());
}

// Answers and conditions that must end the call with an error.
struct FailureCase {
    const char* name;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
    // When set, replaces every reply of the server built for the case.
    std::optional<AcsSim::RawAnswer> answer;
    QString login = QStringLiteral("admin");
    // Shifts that server's clock. At -2 h the window's Created lies in the server's future; at +2
    // h its Expires, 65 minutes later, has already passed.
    qint64 serverClockAheadSeconds = 0;
};

// An answer nesting its elements half a million levels deep.
QByteArray deeplyNested()
{
    // Half a million unclosed <a> elements after the Body; the case expects the client to end this
    // with ESoapError.
    return QByteArrayLiteral(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)")
           + QByteArrayLiteral("<a>").repeated(500000);
}

class SoapFailureTest : public SoapSessionTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case gets its own server with its own clock, so the fixture's server is stopped first.
TEST_P(SoapFailureTest, RaisesAnError)
{
    const FailureCase& c = GetParam();
    sim.stop();
    AcsSim::Options o;
    // The offset is captured by value, so the clock stays valid after the loop that builds the
    // case table.
    o.clock = [ahead = c.serverClockAheadSeconds] { return platform::currentDateTimeUtc().addSecs(ahead); };
    AcsSim server(o);
    ASSERT_TRUE(server.start());
    server.setModel(smallModel());
    server.setRawAnswer(c.answer);
    WNetworkService s(server.hostPort(), c.login, QStringLiteral("admin"));
    s.setTimeouts(2000, 2000);
    EXPECT_THROW(s.GetAllNets(), ESoapError);
    // Exactly one request: a failed call is not retried.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Covers faults with status 500 and 200, HTML and plain-text pages, empty or malformed XML, and a
// root that is not an Envelope. It also covers a non-XML 503, the answer element of another
// operation, deep nesting, a rejected login and both window edges.
INSTANTIATE_TEST_SUITE_P(
    Answers, SoapFailureTest,
    ::testing::Values(
        FailureCase{"SoapFault", AcsSim::RawAnswer{500, "text/xml; charset=utf-8",
                                                   AcsSim::faultXml(QStringLiteral("s:Server"), QStringLiteral("boom"))}},
        FailureCase{"SoapFaultWithStatus200", AcsSim::RawAnswer{200, "text/xml; charset=utf-8",
                                                                AcsSim::faultXml(QStringLiteral("s:Server"), QStringLiteral("boom"))}},
        FailureCase{"HtmlErrorPage", AcsSim::RawAnswer{500, "text/html; charset=utf-8",
                                                       "<html><body><h1>Server Error in '/' Application.</h1></body></html>"}},
        FailureCase{"HtmlPageWithStatus200", AcsSim::RawAnswer{200, "text/html", "<html><body>Login</body></html>"}},
        FailureCase{"PlainText", AcsSim::RawAnswer{200, "text/plain", "Service Unavailable"}},
        FailureCase{"EmptyAnswer", AcsSim::RawAnswer{200, "text/xml; charset=utf-8", ""}},
        FailureCase{"NotXml", AcsSim::RawAnswer{200, "text/xml; charset=utf-8", "<s:Envelope><unclosed>"}},
        FailureCase{"NotAnEnvelope", AcsSim::RawAnswer{200, "application/xml", "<GetAllNetsResponse/>"}},
        FailureCase{"HttpErrorWithoutFault", AcsSim::RawAnswer{503, "application/octet-stream", "busy"}},
        FailureCase{"WrongOperationAnswered",
                    AcsSim::RawAnswer{200, "text/xml",
                                      R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><GetNetServersResponse/></s:Body></s:Envelope>)"}},
        FailureCase{"DeeplyNested", AcsSim::RawAnswer{200, "text/xml; charset=utf-8", deeplyNested()}},
        FailureCase{"RejectedLogin", std::nullopt, QStringLiteral("intruder")},
        FailureCase{"WindowNotYetValidOnServer", std::nullopt, QStringLiteral("admin"), -2 * 3600},
        FailureCase{"WindowExpiredOnServer", std::nullopt, QStringLiteral("admin"), 2 * 3600}),
    [](const auto& info) { return std::string(info.param.name); });

// The https scheme, port 99999 and an empty port each throw; after them, the stopped server's
// address refuses the connection within the 1000 ms time-outs.
TEST_F(SoapSessionTest, UnreachableOrMalformedEndpointRaisesWithoutTraffic)
{
    sim.stop();
    for (const QString& address : {QStringLiteral("https://127.0.0.1"), QStringLiteral("127.0.0.1:99999"),
                                   QStringLiteral("127.0.0.1:") }) {
        WNetworkService s(address, QStringLiteral("admin"), QStringLiteral("admin"));
        EXPECT_THROW(s.GetAllNets(), ESoapError) << address.toStdString();
    }
    WNetworkService refused(sim.hostPort(), QStringLiteral("admin"), QStringLiteral("admin"));
    refused.setTimeouts(1000, 1000);
    EXPECT_THROW(refused.GetAllNets(), ESoapError);
}

TEST_F(SoapSessionTest, HangingServerTimesOutAtTheReceiveTimeout)
{
    // The server keeps the request open without answering, so only the 800 ms receive time-out can
    // end the call.
    sim.setHang(true);
    WNetworkService s(sim.hostPort(), QStringLiteral("admin"), QStringLiteral("admin"));
    s.setTimeouts(500, 800);
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(s.GetAllNets(), ESoapError);
    // 5000 ms leaves room for scheduling while still catching a call that waits indefinitely.
    EXPECT_LT(timer.elapsed(), 5000);
    // Hanging is switched off again before TearDown stops the server.
    sim.setHang(false);
}

TEST_F(SoapSessionTest, ServerTricklingItsAnswerIsCutOffAfterConnectPlusReceiveTimeout)
{
    // Every single read arrives well within the receive time-out, the answer never ends.
    QTemporaryDir dir;
    // The server's certificate and key live in the temporary directory for the length of the test.
    ASSERT_TRUE(dir.isValid());
    const SelfSignedPem pem = makeSelfSignedCertificate(QStringLiteral("127.0.0.1"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    // Both PEM files are written in full; a short write fails the test before the server is built.
    for (const auto& [path, bytes] : {std::pair{certPath, pem.certificate}, std::pair{keyPath, pem.privateKey}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    // A TLS server from httplib, reached by the client with a bare host:port.
    httplib::SSLServer server(certPath.toLocal8Bit().constData(), keyPath.toLocal8Bit().constData());
    ASSERT_TRUE(server.is_valid());
    std::atomic<bool> done{false};
    server.Post(".*", [&done](const httplib::Request&, httplib::Response& res) {
        // One space every 200 ms, well within 800 ms, so no single read ever times out. The
        // provider gives up after 50 × 200 ms = 10 s. A client without an overall limit of about
        // 500 + 800 ms would wait that long and fail the 5 s check.
        res.set_chunked_content_provider("text/xml", [&done](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 50 && !done; ++i) {  // gives up after 10 s
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // A failed write means the client has gone, which ends the provider at once.
                if (!sink.write(" ", 1))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    // bind_to_any_port picks a free port; listening then runs on its own thread, so the call below
    // can block.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&server] { server.listen_after_bind(); });

    WNetworkService s(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("admin"), QStringLiteral("admin"));
    s.setTimeouts(500, 800);
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(s.GetAllNets(), ESoapError);
    EXPECT_LT(timer.elapsed(), 5000);

    // Setting done ends the provider's loop, so stop and join do not wait out the remaining
    // writes.
    done = true;
    server.stop();
    listener.join();
}
