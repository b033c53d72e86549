// What each terminal command puts on the wire, and what it makes of the answer.

#include "DateTimeText.h"
#include "Platform.h"
#include "TerminalSim.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <ostream>

namespace {

// Every request must begin with "pass=" and this value; the fixture never sets a password, so it
// is what the driver sends by default.
const QString kPass = QStringLiteral("58061937");

// Wraps raw JSON text as the "data" member of a success envelope, so dataJson must already be
// valid JSON: an object, an array, a number, "null" or a quoted string.
QByteArray ok(const char* dataJson)
{
    return QByteArray(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true,"data":)") + dataJson + '}';
}

// A refusal envelope; tests expect the driver to report false and take its code as LastErrCode.
const QByteArray kRefused = R"({"code":"LAN_EXP-1001","msg":"bad","result":1,"success":false})";

// One terminal on loopback that records what it receives, and a client pointed at it.
class CommandFixture : public ::testing::Test {
protected:
    // The constructor body runs after both members exist, so the driver is pointed at the server's
    // host and port before any test body runs.
    CommandFixture() { driver.SetDrviverIp(server.hostPort()); }
    void TearDown() override
    {
        // Both clock overrides are cleared after every test, so a fake zone or time set by one
        // test does not reach the next.
        platform::setLocalTimeZoneOverride(std::nullopt);
        platform::setCurrentDateTimeOverride(std::nullopt);
    }

    CaptureServer server;
    TVlFaceDriver driver{1500};
};

// ---------------------------------------------------------------------------------------
// The request of every operation: method, path and every field in order.

struct WireCase {
    const char* name;
    // Runs one operation on the driver and returns its success flag; the request it sends is what
    // the row checks.
    std::function<bool(TVlFaceDriver&)> call;
    const char* method;
    const char* path;
    // Only the lines after the leading pass line; the test adds that line itself.
    QStringList fields;  // after "pass"
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class CommandWireTest : public CommandFixture, public ::testing::WithParamInterface<WireCase> {};

TEST_P(CommandWireTest, SendsTheFieldsOfItsRowInOrder)
{
    const WireCase& c = GetParam();
    // On failure the driver's last error code is printed, telling a refusal apart from a
    // connection error.
    ASSERT_TRUE(c.call(driver)) << driver.LastErrCode().toStdString();
    const std::vector<CaptureServer::Request> sent = server.requests();
    ASSERT_GE(sent.size(), 1u);
    // Only the first request is compared; anything sent after it is not checked here.
    const CaptureServer::Request& r = sent.front();
    EXPECT_EQ(r.method, QLatin1String(c.method));
    EXPECT_EQ(r.path, QLatin1String(c.path));
    // A GET carries its fields in the query, so only requests with a body must be form-encoded.
    if (r.method != QLatin1String("GET")) {
        EXPECT_EQ(r.contentType, QStringLiteral("application/x-www-form-urlencoded"));
    }
    // fieldLines keeps wire order, so a field sent out of order fails the row as surely as a wrong
    // value.
    EXPECT_EQ(r.fieldLines(), QStringList{QStringLiteral("pass=") + kPass} + c.fields);
}

// Turns each lambda into the std::function type of WireCase::call, so every row of the table has
// the same type.
template <class F>
std::function<bool(TVlFaceDriver&)> op(F f)
{
    return f;
}

// Builds the expected lines from UTF-16 literals, so Cyrillic text does not depend on how the
// compiler encodes narrow strings.
QStringList L(std::initializer_list<const char16_t*> lines)
{
    QStringList out;
    for (const char16_t* l : lines)
        out << QString::fromUtf16(l);
    return out;
}

// The lines a default temperature record sends, in wire order; the SetTemperatureConfigDefaults
// row expects exactly these after the pass line.
const QStringList kDefaultTemperatureFields = L({
    u"errorTemperature=37.5", u"highTempMapSourceMax=50.0", u"highTempMapSourceMin=39.1",
    u"highTempMapTargetMax=39.0", u"highTempMapTargetMin=37.0", u"isRecognitionOpen=2", u"isSucVoiceOpen=2",
    u"isTemperatureOpen=2", u"isVoiceOpen=2", u"lowTempMapSourceMax=36.0", u"lowTempMapSourceMin=30.0",
    u"lowTempMapTargetMax=36.5", u"lowTempMapTargetMin=36.1", u"normalDisplayContext={temperature}",
    u"abnormalDisplayContext={temperature}", u"overlapeEnable=1", u"overlapValue=0", u"readTemperatureType=2",
    u"relaySwitchOnTempFail=2", u"serialSwitchOnTempFail=2", u"sucVoiceContext=", u"tempMapSwitch=1",
    u"tempUnit=1", u"temperatureCompensation=1", u"temperatureMeasureMax=50.0", u"temperatureMeasureMin=30.0",
    u"temperatureMeasurePlace=1", u"voiceContext=", u"wgSwitchOnTempFail=2"});

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, CommandWireTest, ::testing::Values(
    WireCase{"GetDeviceInfoRecord", op([](TVlFaceDriver& d) { TDriverInfo i; return d.GetDeviceInfo(i); }), "GET", "/device/information", {}},
    WireCase{"GetDeviceInfoText", op([](TVlFaceDriver& d) { QString s; return d.GetDeviceInfo(s); }), "GET", "/device/information", {}},
    WireCase{"GetDeviceInfoAsJson", op([](TVlFaceDriver& d) { QString s; return d.GetDeviceInfoAsJson(s); }), "GET", "/device/information", {}},
    WireCase{"RestartDevice", op([](TVlFaceDriver& d) { return d.RestartDevice(); }), "POST", "/restartDevice", {}},
    WireCase{"DeviceResetFull", op([](TVlFaceDriver& d) { return d.DeviceReset(true); }), "POST", "/device/reset", L({u"delete=true"})},
    WireCase{"DeviceResetKeepingData", op([](TVlFaceDriver& d) { return d.DeviceReset(false); }), "POST", "/device/reset", L({u"delete=false"})},
    WireCase{"SetNetInfoStaticUsesGatewayAsDns", op([](TVlFaceDriver& d) { return d.SetNetInfo(false, "10.0.0.9", "10.0.0.1", "255.255.255.0"); }),
             "POST", "/setNetInfo", L({u"isDHCPMod=2", u"ip=10.0.0.9", u"gateway=10.0.0.1", u"subnetMask=255.255.255.0", u"DNS=10.0.0.1"})},
    WireCase{"SetNetInfoDhcp", op([](TVlFaceDriver& d) { return d.SetNetInfo(true, "", "", ""); }),
             "POST", "/setNetInfo", L({u"isDHCPMod=1", u"ip=", u"gateway=", u"subnetMask=", u"DNS="})},
    WireCase{"SetPassWordSendsCurrentAsOld", op([](TVlFaceDriver& d) { return d.SetPassWord("n&w=1") && d.DrviverPass() == "58061937"; }),
             "POST", "/setPassWord", L({u"oldPass=58061937", u"newPass=n&w=1"})},
    WireCase{"SetFTP", op([](TVlFaceDriver& d) { return d.SetFTP("user", "pa ss"); }), "POST", "/setFTP", L({u"username=user", u"password=pa ss"})},
    WireCase{"GetDeviceConfig", op([](TVlFaceDriver& d) { return d.GetDeviceConfig(); }), "GET", "/device/config", {}},
    WireCase{"GetDeviceConfigData", op([](TVlFaceDriver& d) { QString s; return d.GetDeviceConfig(s); }), "GET", "/device/config", {}},
    WireCase{"SetConfigSendsTheWholeRecord", op([](TVlFaceDriver& d) { d.Config().SetIdentifyScores(75); return d.SetConfig(); }),
             "POST", "/setConfig", QStringList{QStringLiteral("config=") + [] { TAnsw_DeviceConfig c; c.SetIdentifyScores(75); return c.AsJson(); }()}},
    WireCase{"SetTemperatureConfigDefaults", op([](TVlFaceDriver& d) { return d.SetTemperatureConfig(); }),
             "POST", "/setTemperatureConfig", kDefaultTemperatureFields},
    WireCase{"SetMaskConfigOnNoSkip", op([](TVlFaceDriver& d) { return d.SetMaskConfig(true, false); }),
             "POST", "/setMaskConfig", L({u"isMaskOpen=1", u"isMaskForceOpen=1", u"isVoiceOpen=2", u"voiceContext="})},
    WireCase{"SetMaskConfigOffSkip", op([](TVlFaceDriver& d) { return d.SetMaskConfig(false, true); }),
             "POST", "/setMaskConfig", L({u"isMaskOpen=2", u"isMaskForceOpen=2", u"isVoiceOpen=2", u"voiceContext="})},
    WireCase{"SetHardWareInterfaceClamps", op([](TVlFaceDriver& d) { return d.SetHardWareInterface(true, 0, 255); }),
             "POST", "/device/setHardWareInterface", L({u"config={\"antitamper\": 2,\"audioVolume\": 1,\"lightBrightness\": 100}"})},
    WireCase{"SetHardWareInterfaceInRange", op([](TVlFaceDriver& d) { return d.SetHardWareInterface(false, 50, 80); }),
             "POST", "/device/setHardWareInterface", L({u"config={\"antitamper\": 1,\"audioVolume\": 50,\"lightBrightness\": 80}"})},
    WireCase{"DeviceScreenSaverTimeBlack", op([](TVlFaceDriver& d) { return d.DeviceScreenSaverTime(255, true, true); }),
             "PUT", "/device/screenSaverTime", L({u"time=255", u"showTime=1", u"mode=2"})},
    WireCase{"DeviceScreenSaverTimePlain", op([](TVlFaceDriver& d) { return d.DeviceScreenSaverTime(0, false, false); }),
             "PUT", "/device/screenSaverTime", L({u"time=0", u"showTime=2", u"mode=1"})},
    WireCase{"SystemModeIconShow", op([](TVlFaceDriver& d) { return d.SystemModeIcon(true); }), "PUT", "/device/systemModeIcon", L({u"isShow=true"})},
    WireCase{"SystemModeIconHide", op([](TVlFaceDriver& d) { return d.SystemModeIcon(false); }), "PUT", "/device/systemModeIcon", L({u"isShow=false"})},
    WireCase{"ChangeLogo", op([](TVlFaceDriver& d) { return d.ChangeLogo("QUJD+/=="); }), "POST", "/changeLogo", L({u"imgBase64=QUJD+/=="})},
    WireCase{"SetScreenImg", op([](TVlFaceDriver& d) { return d.SetScreenImg("QUJD"); }), "POST", "/device/setScreenImg", L({u"imgBase64=QUJD"})},
    WireCase{"OpenDoorRelay", op([](TVlFaceDriver& d) { return d.OpenDoorControl(1, ""); }), "POST", "/device/openDoorControl", L({u"type=1", u"content="})},
    WireCase{"OpenDoorSerial", op([](TVlFaceDriver& d) { return d.OpenDoorControl(2, "A1 B2"); }), "POST", "/device/openDoorControl", L({u"type=2", u"content=A1 B2"})},
    WireCase{"OpenDoorWiegand", op([](TVlFaceDriver& d) { return d.OpenDoorControl(3, "26717"); }), "POST", "/device/openDoorControl", L({u"type=3", u"content=#26WG26717#"})},
    WireCase{"OpenDoorScreenText", op([](TVlFaceDriver& d) { return d.OpenDoorControl(4, "Hello"); }),
             "POST", "/device/openDoorControl", L({u"type=4", u"content={\"displayModContent\":\"Hello\"}"})},
    WireCase{"OpenDoorScreenTextEscaped", op([](TVlFaceDriver& d) { return d.OpenDoorControl(4, QStringLiteral("Дверь \"A\" \\1")); }),
             "POST", "/device/openDoorControl", L({u"type=4", u"content={\"displayModContent\":\"Дверь \\\"A\\\" \\\\1\"}"})},
    WireCase{"OpenDoorOtherType", op([](TVlFaceDriver& d) { return d.OpenDoorControl(9, "x"); }), "POST", "/device/openDoorControl", L({u"type=9", u"content=x"})},
    WireCase{"RemotePromptNothing", op([](TVlFaceDriver& d) { return d.Device_remotePrompt("", ""); }), "POST", "/device/remotePrompt", {}},
    WireCase{"RemotePromptFirst", op([](TVlFaceDriver& d) { return d.Device_remotePrompt("a", ""); }), "POST", "/device/remotePrompt", L({u"text1=a"})},
    WireCase{"RemotePromptSecond", op([](TVlFaceDriver& d) { return d.Device_remotePrompt("", "b"); }), "POST", "/device/remotePrompt", L({u"text2=b"})},
    WireCase{"RemotePromptBoth", op([](TVlFaceDriver& d) { return d.Device_remotePrompt("a", "b"); }), "POST", "/device/remotePrompt", L({u"text1=a", u"text2=b"})},
    WireCase{"AttendanceDefaultStatuses", op([](TVlFaceDriver& d) { return d.SetAttendanceStatus(true, ""); }),
             "POST", "/device/setAttendanceStatus",
             L({u"config=[{\"id\":1,\"status\":\"Вход\"},{\"id\":2,\"status\":\"Выход\"}]", u"method=1", u"keepActive=2", u"enable=2"})},
    WireCase{"AttendanceOwnConfigDisabled", op([](TVlFaceDriver& d) { return d.SetAttendanceStatus(false, "[]"); }),
             "POST", "/device/setAttendanceStatus", L({u"config=[]", u"method=1", u"keepActive=2", u"enable=1"})},
    WireCase{"SendData", op([](TVlFaceDriver& d) { QByteArray b("\x01\x02", 2); return d.SendData(b); }), "POST", "/device/sendData", L({u"data=AQI="})},
    WireCase{"StartReadCardNo", op([](TVlFaceDriver& d) { return d.StartReadCardNo(); }), "POST", "/device/startReadCardNo", {}},
    WireCase{"StopReadCardNo", op([](TVlFaceDriver& d) { return d.StopReadCardNo(); }), "POST", "/device/stopReadCardNo", {}},
    WireCase{"IdentifyCallBack", op([](TVlFaceDriver& d) { return d.SetIdentifyCallBack("192.168.1.5", true, 8000); }),
             "POST", "/setIdentifyCallBack", L({u"callbackUrl=http://192.168.1.5:8000/IdentifyCallBack", u"base64Enable=2"})},
    WireCase{"IdentifyCallBackNoServer", op([](TVlFaceDriver& d) { return d.SetIdentifyCallBack("", false, 8000); }),
             "POST", "/setIdentifyCallBack", L({u"callbackUrl=", u"base64Enable=1"})},
    WireCase{"ImgRegCallBack", op([](TVlFaceDriver& d) { return d.SetImgRegCallBack("ws1", false, 8091); }),
             "POST", "/setImgRegCallBack", L({u"url=http://ws1:8091/ImgRegCallBack", u"base64Enable=1"})},
    WireCase{"ImgRegCallBackNoServer", op([](TVlFaceDriver& d) { return d.SetImgRegCallBack("", true, 8091); }),
             "POST", "/setImgRegCallBack", L({u"url=", u"base64Enable=2"})},
    WireCase{"DeviceHeartBeat", op([](TVlFaceDriver& d) { return d.SetDeviceHeartBeat("10.1.1.1", 8091); }),
             "POST", "/setDeviceHeartBeat", L({u"url=http://10.1.1.1:8091/DeviceHeartBeat", u"Interval=60"})},
    WireCase{"DeviceHeartBeatNoServer", op([](TVlFaceDriver& d) { return d.SetDeviceHeartBeat("", 8091); }),
             "POST", "/setDeviceHeartBeat", L({u"url=", u"Interval=60"})},
    WireCase{"EventCallBack", op([](TVlFaceDriver& d) { return d.SetEventCallBack("10.1.1.1", 65535); }),
             "POST", "/eventCallBack", L({u"callbackUrl=http://10.1.1.1:65535/EventCallBack"})},
    WireCase{"CardRegCallBackNoServer", op([](TVlFaceDriver& d) { return d.SetCardRegCallBack("", 8091); }), "POST", "/setCardRegCallBack", L({u"url="})},
    WireCase{"CardRegCallBack", op([](TVlFaceDriver& d) { return d.SetCardRegCallBack("10.1.1.1", 80); }),
             "POST", "/setCardRegCallBack", L({u"url=http://10.1.1.1:80/CardRegCallBack"})},
    WireCase{"QRCodeCallback", op([](TVlFaceDriver& d) { return d.SetQRCodeCallback("10.1.1.1", 8095); }),
             "POST", "/device/setQRCodeCallback", L({u"url=http://10.1.1.1:8095/QRCodeCallback"})},
    WireCase{"GetCallBack", op([](TVlFaceDriver& d) { QString s; return d.GetCallBack(s); }), "GET", "/device/callback", {}},
    WireCase{"DeviceUpgrade", op([](TVlFaceDriver& d) { return d.DeviceUpgrade("fw.bin", "192.168.1.5", 8000); }),
             "PUT", "/device/upgrade", L({u"url=http://192.168.1.5:8000/GetFw/fw.bin"})},
    WireCase{"DeviceUpgradeEncodesTheFileName", op([](TVlFaceDriver& d) { return d.DeviceUpgrade("fw 1#2?%.bin", "192.168.1.5", 8000); }),
             "PUT", "/device/upgrade", L({u"url=http://192.168.1.5:8000/GetFw/fw%201%232%3F%25.bin"})},
    WireCase{"DeviceUpgradeEncodesACyrillicName", op([](TVlFaceDriver& d) { return d.DeviceUpgrade(QStringLiteral("прошивка.bin"), "10.0.0.1", 8091); }),
             "PUT", "/device/upgrade", L({u"url=http://10.0.0.1:8091/GetFw/%D0%BF%D1%80%D0%BE%D1%88%D0%B8%D0%B2%D0%BA%D0%B0.bin"})},
    WireCase{"PersonCreate", op([](TVlFaceDriver& d) { TAnsw_Person p; p.SetId("42"); p.SetName(QStringLiteral("Иван")); return d.PersonCreate(p); }),
             "POST", "/person/create",
             L({u"person={\"faceAndCardPermission\":1,\"facePermission\":2,\"iDNumber\":\"\",\"iDPermission\":1,\"id\":\"42\","
                u"\"idCardPermission\":2,\"idcardNum\":\"\",\"name\":\"\\u0418\\u0432\\u0430\\u043D\",\"phone\":\"\",\"tag\":\"\"}"})},
    WireCase{"PersonFindEmptyId", op([](TVlFaceDriver& d) { std::unique_ptr<TAnsw_FindPerson_> p; return d.PersonFind("", p); }), "GET", "/person/find", L({u"id="})},
    WireCase{"PersonFind", op([](TVlFaceDriver& d) { std::unique_ptr<TAnsw_FindPerson_> p; return d.PersonFind("7", p); }), "GET", "/person/find", L({u"id=7"})},
    WireCase{"PersonDeleteEmptyIdMeansAll", op([](TVlFaceDriver& d) { return d.PersonDelete(""); }), "POST", "/person/delete", L({u"id=-1"})},
    WireCase{"PersonDelete", op([](TVlFaceDriver& d) { return d.PersonDelete("9"); }), "POST", "/person/delete", L({u"id=9"})},
    WireCase{"Face", op([](TVlFaceDriver& d) { return d.Face("5", "QUJD", true); }),
             "POST", "/face", L({u"personId=5", u"faceId=", u"base64=QUJD", u"isEasyWay=true"})},
    WireCase{"FaceFromBytes", op([](TVlFaceDriver& d) { return d.FaceFromBytes("5", "ABC"); }),
             "POST", "/face", L({u"personId=5", u"faceId=", u"base64=QUJD", u"isEasyWay=false"})},
    WireCase{"FaceDeletePerson", op([](TVlFaceDriver& d) { return d.FaceDeletePerson("5"); }), "POST", "/face/deletePerson", L({u"personId=5"})},
    WireCase{"FaceTakeImg", op([](TVlFaceDriver& d) { return d.face_takeImg("5"); }), "POST", "/face/takeImg", L({u"personId=5"})},
    WireCase{"PhotoComparison", op([](TVlFaceDriver& d) { qint64 s = 0; return d.PhotoComparison("QQ==", "Qg==", s); }),
             "POST", "/photoComparison", L({u"img1=QQ==", u"img2=Qg=="})},
    WireCase{"FindRecordsUnbounded", op([](TVlFaceDriver& d) { std::unique_ptr<TAnsw_FindRecords> l; return d.FindRecords("", QDateTime(), QDateTime(), l); }),
             "GET", "/newFindRecords", L({u"personId=-1", u"startTime=0", u"endTime=0", u"order=1"})},
    WireCase{"FindRecordsBounded", op([](TVlFaceDriver& d) {
                 // The bounded search gives both times as "yyyy-MM-dd HH:mm:ss" text, as the
                 // expected lines show; the unbounded row above sends null QDateTime values and
                 // expects "0" for both.
                 std::unique_ptr<TAnsw_FindRecords> l;
                 return d.FindRecords("12", QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9)), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)), l); }),
             "GET", "/newFindRecords", L({u"personId=12", u"startTime=2024-03-01 08:05:09", u"endTime=2024-12-31 23:59:59", u"order=1"})},
    WireCase{"DeleteRecordDeletesAll", op([](TVlFaceDriver& d) { return d.DeleteRecord(); }),
             "POST", "/newDeleteRecords", L({u"personId=-1", u"startTime=2000-01-01 00:00:00", u"endTime=3000-01-01 00:00:00", u"model=-1"})},
    WireCase{"DeleteRecordsByUnixTime", op([](TVlFaceDriver& d) { return d.DeleteRecordsByUnixTime("", 0, 1700000000000); }),
             "POST", "/newDeleteRecordsByUnixTime", L({u"personId=-1", u"startTime=0", u"endTime=1700000000000", u"model=-1"})},
    WireCase{"DeleteRecordsByUnixTimeOfPerson", op([](TVlFaceDriver& d) { return d.DeleteRecordsByUnixTime("p1", -5, 7); }),
             "POST", "/newDeleteRecordsByUnixTime", L({u"personId=p1", u"startTime=-5", u"endTime=7", u"model=-1"})}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------
// Time and time zone from the workstation's clock and zone.

struct ZoneCase {
    const char* name;
    // Fed to QTimeZone as a fixed offset from UTC in seconds; for example, 5 * 3600 + 1800 is
    // 19800 seconds, five and a half hours east.
    int offsetSeconds;
    // The one line expected after the pass line.
    const char* field;
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class TimeZoneTest : public CommandFixture, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(TimeZoneTest, SendsWholeHoursOfTheStandardOffset)
{
    // The zone is faked through the platform override, so the test does not depend on the
    // machine's own zone.
    platform::setLocalTimeZoneOverride(QTimeZone(GetParam().offsetSeconds));
    ASSERT_TRUE(driver.DeviceSetTimeZone());
    EXPECT_EQ(server.last().path, QStringLiteral("/device/setTimeZone"));
    // Whole hours are cut toward zero: 19800 s is 5.5 h and gives "GMT+5", -12600 s is -3.5 h and
    // gives "GMT-3", not "GMT-4", and 1800 s is under one hour, so it gives a bare "GMT", the same
    // as UTC.
    EXPECT_EQ(server.last().fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QString::fromLatin1(GetParam().field)}));
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest, ::testing::Values(
    ZoneCase{"Moscow", 3 * 3600, "timeZone=GMT+3"},
    ZoneCase{"Utc", 0, "timeZone=GMT"},
    ZoneCase{"NewYork", -5 * 3600, "timeZone=GMT-5"},
    ZoneCase{"IndiaHalfHourTruncated", 5 * 3600 + 1800, "timeZone=GMT+5"},
    ZoneCase{"NewfoundlandTruncatedTowardZero", -(3 * 3600 + 1800), "timeZone=GMT-3"},
    ZoneCase{"HalfHourEastOfUtc", 1800, "timeZone=GMT"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, SetTimeSendsWholeSecondsAsMilliseconds)
{
    // 2024-01-01 00:00 UTC is 1704067200 seconds after the epoch, sent as milliseconds:
    // 1704067200000.
    platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    ASSERT_TRUE(driver.SetTime());
    EXPECT_EQ(server.last().fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QStringLiteral("timestamp=1704067200000")}));

    // Milliseconds of the clock are dropped, and a clock given in another zone counts as UTC instant.
    platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 1, 1), QTime(3, 0, 1, 999), QTimeZone(3 * 3600)));
    // 03:00:01.999 at UTC+3 is 00:00:01.999 UTC; the 999 ms are dropped, giving 1704067201 s, sent
    // as 1704067201000.
    ASSERT_TRUE(driver.SetTime());
    EXPECT_EQ(server.last().field(QStringLiteral("timestamp")), QStringLiteral("1704067201000"));
}

// ---------------------------------------------------------------------------------------
// Reading the answer's data.

TEST_F(CommandFixture, GetDeviceInfoFillsTheRowAndKeepsControllerColumns)
{
    // A fixed clock makes currentDateTimeText() below equal the text the driver stamps into
    // info.info.
    platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    // The reported ip differs from the server's address, so the test can tell which one lands in
    // info.ip.
    server.setAnswerBody(ok(R"({"faceCount":12,"personCount":7,"version":"V1.2","deviceKey":"84E0F4","ip":"10.9.9.9","time":1})"));
    TDriverInfo info;
    // The controller columns are filled beforehand to show that reading the terminal leaves them
    // alone.
    info.contrname = QStringLiteral("Controller");
    info.contrid = QStringLiteral("17");
    ASSERT_TRUE(driver.GetDeviceInfo(info));
    EXPECT_EQ(info.ip, QStringLiteral("127.0.0.1"));  // the address asked, not the one reported
    EXPECT_EQ(info.faceCount, QStringLiteral("12"));
    EXPECT_EQ(info.personCount, QStringLiteral("7"));
    EXPECT_EQ(info.version, QStringLiteral("V1.2"));
    EXPECT_EQ(info.deviceKey, QStringLiteral("84E0F4"));
    EXPECT_EQ(info.info, QStringLiteral("Обновлено ") + currentDateTimeText());
    EXPECT_EQ(info.contrname, QStringLiteral("Controller"));
    EXPECT_EQ(info.contrid, QStringLiteral("17"));

    QString line = QStringLiteral("old");
    ASSERT_TRUE(driver.GetDeviceInfo(line));
    // The text form is "ip=", the asked address, the version, then the person and face counts, and
    // it replaces the old content of the string.
    EXPECT_EQ(line, QStringLiteral("ip=127.0.0.1 V1.2 personCount=7 faceCount=12"));

    QString json;
    ASSERT_TRUE(driver.GetDeviceInfoAsJson(json));
    // The JSON form is the data member exactly as the terminal sent it, keeping member order and
    // spacing.
    EXPECT_EQ(json, QStringLiteral(R"({"faceCount":12,"personCount":7,"version":"V1.2","deviceKey":"84E0F4","ip":"10.9.9.9","time":1})"));

    server.setAnswerBody(kRefused);
    // A refusal returns false, empties the text form and keeps the answer's code as LastErrCode.
    EXPECT_FALSE(driver.GetDeviceInfo(line));
    EXPECT_EQ(line, QString());
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1001"));
}

TEST_F(CommandFixture, GetDeviceInfoWithBareStringDataRaisesAfterSuccess)
{
    // The envelope reports success, but the data is a bare string that a record cannot be filled
    // from.
    server.setAnswerBody(ok(R"("busy")"));
    TDriverInfo info;
    // The conversion error reaches the caller as an exception instead of a false result.
    EXPECT_THROW(driver.GetDeviceInfo(info), EConvertError);
}

TEST_F(CommandFixture, GetDeviceConfigWithoutArgumentStartsFromDefaults)
{
    // Only identifyScores is reported; every other setting shows whether the record was reset
    // first.
    server.setAnswerBody(ok(R"({"identifyScores":75})"));
    driver.Config().SetIntro(QStringLiteral("kept"));
    driver.Config().SetRegInterval(1);
    ASSERT_TRUE(driver.GetDeviceConfig());
    EXPECT_EQ(driver.Config().IdentifyScores(), 75);
    // Without an argument the record starts from defaults: "kept" becomes " " and RegInterval 1
    // becomes 2000, the values this test expects of a fresh record.
    EXPECT_EQ(driver.Config().Intro(), QStringLiteral(" "));
    EXPECT_EQ(driver.Config().RegInterval(), 2000);
}

TEST_F(CommandFixture, GetDeviceConfigWithDataKeepsUnreportedValues)
{
    // The answer reports two settings; Intro is left out on purpose.
    server.setAnswerBody(ok(R"({"identifyScores":75,"slogan":"Добро пожаловать"})"));
    driver.Config().SetIntro(QStringLiteral("kept"));
    QString data;
    ASSERT_TRUE(driver.GetDeviceConfig(data));
    // The data argument gets the data member as sent, while the record is updated as well.
    EXPECT_EQ(data, QStringLiteral(R"({"identifyScores":75,"slogan":"Добро пожаловать"})"));
    EXPECT_EQ(driver.Config().IdentifyScores(), 75);
    EXPECT_EQ(driver.Config().Slogan(), QStringLiteral("Добро пожаловать"));
    // With the data argument the record is merged, so the unreported Intro keeps its earlier
    // value.
    EXPECT_EQ(driver.Config().Intro(), QStringLiteral("kept"));

    server.setAnswerBody(kRefused);
    EXPECT_FALSE(driver.GetDeviceConfig());
    EXPECT_EQ(driver.Config().Intro(), QStringLiteral("kept"));  // a failure replaces nothing
}

TEST_F(CommandFixture, ClearingRestoresDefaultRecords)
{
    driver.Config().SetIdentifyScores(1);
    driver.TempConfig().SetErrorTemperature(QStringLiteral("40.0"));
    // Clearing works on the local records only; the empty request list below proves nothing was
    // sent.
    EXPECT_TRUE(driver.ConfigClear());
    EXPECT_TRUE(driver.TempConfigClear());
    EXPECT_EQ(driver.Config().AsJson(), TAnsw_DeviceConfig().AsJson());
    EXPECT_EQ(driver.TempConfig().AsJson(), TAnsw_TempConfig().AsJson());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CommandFixture, ConfigReferencesStayValidAcrossClearingAndReading)
{
    // Panels keep the references for as long as the client lives.
    TAnsw_DeviceConfig& config = driver.Config();
    // Both references are taken before clearing and reading, and must still reach the driver's
    // live records afterwards.
    TAnsw_TempConfig& temp = driver.TempConfig();
    config.SetIdentifyScores(1);
    temp.SetErrorTemperature(QStringLiteral("40.0"));
    ASSERT_TRUE(driver.ConfigClear());
    ASSERT_TRUE(driver.TempConfigClear());
    EXPECT_EQ(config.AsJson(), TAnsw_DeviceConfig().AsJson());
    EXPECT_EQ(temp.AsJson(), TAnsw_TempConfig().AsJson());

    server.setAnswerBody(ok(R"({"identifyScores":75})"));
    ASSERT_TRUE(driver.GetDeviceConfig());
    EXPECT_EQ(config.IdentifyScores(), 75);

    // An answer the record cannot take leaves the record as it was.
    config.SetIntro(QStringLiteral("kept"));
    // A bare string as data makes the conversion throw.
    server.setAnswerBody(ok(R"("busy")"));
    EXPECT_THROW(driver.GetDeviceConfig(), EConvertError);
    // The throw leaves every field as it was, including the score read earlier.
    EXPECT_EQ(config.Intro(), QStringLiteral("kept"));
    EXPECT_EQ(config.IdentifyScores(), 75);
    // The driver still hands out the same object, not a replacement.
    EXPECT_EQ(&driver.Config(), &config);
}

TEST_F(CommandFixture, TemperatureFieldsKeepJsonEscapesButNotCyrillicOnes)
{
    // A quote and a backslash in the text must reach the wire escaped the JSON way.
    driver.TempConfig().SetVoiceContext(QStringLiteral("Температура \"37\" \\ ok"));
    // The test expects its backslash doubled, so the terminal reads the six characters as typed
    // and not as a code point.
    driver.TempConfig().SetSucVoiceContext(QStringLiteral("\\u0410"));  // typed literally, not an escape
    ASSERT_TRUE(driver.SetTemperatureConfig());
    EXPECT_EQ(server.last().field(QStringLiteral("voiceContext")), QStringLiteral("Температура \\\"37\\\" \\\\ ok"));
    EXPECT_EQ(server.last().field(QStringLiteral("sucVoiceContext")), QStringLiteral("\\\\u0410"));
}

TEST_F(CommandFixture, ScreenTextIsValidJsonWhateverTheText)
{
    // The text mixes a quote, a backslash, a newline, an accented letter, Cyrillic and unbalanced
    // braces, each of which would break naive string concatenation.
    const QString text = QStringLiteral("a\"b\\c\nd\u00e9 Вход }{");
    ASSERT_TRUE(driver.OpenDoorControl(4, text));
    const std::string content = server.last().field(QStringLiteral("content")).toStdString();
    ASSERT_TRUE(nlohmann::json::accept(content)) << content;
    const nlohmann::json parsed = nlohmann::json::parse(content);
    // Exactly one member, and its value must match the original text after parsing.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(QString::fromStdString(parsed.at("displayModContent").get<std::string>()), text);
}

TEST_F(CommandFixture, PersonCreateRefreshesThePersonFromAnObjectOnly)
{
    TAnsw_Person person;
    person.SetName(QStringLiteral("A"));
    // The answer carries only an id, so the name tells whether the whole person was replaced or
    // only updated.
    server.setAnswerBody(ok(R"({"id":"99"})"));
    ASSERT_TRUE(driver.PersonCreate(person));
    EXPECT_EQ(person.Id(), QStringLiteral("99"));
    EXPECT_EQ(person.Name(), QStringLiteral("A"));

    // A null data member still counts as success, but leaves the person's id as it was.
    server.setAnswerBody(ok("null"));
    ASSERT_TRUE(driver.PersonCreate(person));
    EXPECT_EQ(person.Id(), QStringLiteral("99"));
}

struct FindPersonCase {
    const char* name;
    // Raw JSON for the data member; the two shapes below hold the same two persons.
    const char* data;
};
void PrintTo(const FindPersonCase& c, std::ostream* os) { *os << c.name; }
class PersonFindTest : public CommandFixture, public ::testing::WithParamInterface<FindPersonCase> {};

TEST_P(PersonFindTest, ReadsThePersonsIntoANewRecord)
{
    server.setAnswerBody(ok(GetParam().data));
    std::unique_ptr<TAnsw_FindPerson_> persons;
    ASSERT_TRUE(driver.PersonFind(QStringLiteral("7"), persons));
    // A successful find must hand back a new record through the unique_ptr.
    ASSERT_TRUE(persons);
    ASSERT_EQ(persons->Items().size(), 2u);
    EXPECT_EQ(persons->Items()[0]->Id(), QStringLiteral("7"));
    EXPECT_EQ(persons->Items()[1]->Name(), QStringLiteral("Б"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PersonFindTest, ::testing::Values(
    FindPersonCase{"BareArray", R"([{"id":"7","name":"A"},{"id":"8","name":"Б"}])"},
    FindPersonCase{"ItemsObject", R"({"Items":[{"id":"7","name":"A"},{"id":"8","name":"Б"}]})"}),
    [](const ::testing::TestParamInfo<FindPersonCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, PersonFindFailureLeavesTheCallersRecord)
{
    server.setAnswerBody(kRefused);
    // The caller's record is created beforehand so the test can see whether a failure replaces it.
    auto persons = std::make_unique<TAnsw_FindPerson_>();
    TAnsw_FindPerson_* before = persons.get();
    EXPECT_FALSE(driver.PersonFind(QStringLiteral("7"), persons));
    // On failure the unique_ptr still owns the very same object.
    EXPECT_EQ(persons.get(), before);
}

TEST_F(CommandFixture, PhotoComparisonGivesPercentOrZero)
{
    // Started at -1, so a score left untouched would fail the first check.
    qint64 score = -1;
    server.setAnswerBody(ok("0.8734"));
    ASSERT_TRUE(driver.PhotoComparison(QStringLiteral("QQ=="), QStringLiteral("Qg=="), score));
    // "0.8734" is read as its first two decimals, 87 percent.
    EXPECT_EQ(score, 87);

    server.setAnswerBody(kRefused);
    EXPECT_FALSE(driver.PhotoComparison(QStringLiteral("QQ=="), QStringLiteral("Qg=="), score));
    // A refusal resets the score to 0, not just leaves it.
    EXPECT_EQ(score, 0);
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1001"));

    // unusedPort gives a port with no listener, so the request cannot connect at all.
    driver.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(unusedPort()));
    score = 5;
    EXPECT_FALSE(driver.PhotoComparison(QStringLiteral("QQ=="), QStringLiteral("Qg=="), score));
    EXPECT_EQ(score, 0);
    // A connection failure reports "-1" as its code, unlike a refusal that keeps the terminal's
    // code.
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
}

struct ScoreCase {
    const char* name;
    const char* text;
    qint64 percent;
};
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }
class ScoreToPercentTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreToPercentTest, TakesTheFirstTwoDecimals)
{
    // Static, so the table is checked without a server or driver.
    EXPECT_EQ(TVlFaceDriver::ScoreToPercent(QString::fromLatin1(GetParam().text)), GetParam().percent);
}

// The two digits after the point become the percent: "0.5" pads to 50, "0.05" gives 5, and
// "0.26717" cuts to 26. "1", "1.0", empty text and quoted text all give 0, as the rows expect.
INSTANTIATE_TEST_SUITE_P(Scores, ScoreToPercentTest, ::testing::Values(
    ScoreCase{"FourDecimals", "0.8734", 87},
    ScoreCase{"OneDecimalIsTens", "0.5", 50},
    ScoreCase{"LeadingZeroDecimal", "0.05", 5},
    ScoreCase{"Ninety", "0.9", 90},
    ScoreCase{"LongFraction", "0.26717", 26},
    ScoreCase{"Zero", "0", 0},
    ScoreCase{"OnePointZero", "1.0", 0},
    ScoreCase{"One", "1", 0},
    ScoreCase{"Empty", "", 0},
    ScoreCase{"QuotedText", "\"0.87\"", 0}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, SendDataReplacesTheBufferWithTheDecodedAnswer)
{
    QByteArray empty;
    // An empty buffer fails before anything is sent.
    EXPECT_FALSE(driver.SendData(empty));
    EXPECT_TRUE(server.requests().empty());

    // The base64 text in the answer contains a CR LF pair, which decoding must skip.
    server.setAnswerBody(ok(R"("AQID\r\nBA==")"));
    QByteArray buffer("\xff\x00\x10", 3);
    ASSERT_TRUE(driver.SendData(buffer));
    // The request carries the buffer's bytes as base64.
    EXPECT_EQ(server.last().field(QStringLiteral("data")), QStringLiteral("/wAQ"));
    // On success the buffer is replaced by the decoded bytes of the answer.
    EXPECT_EQ(buffer, QByteArray("\x01\x02\x03\x04", 4));

    // The envelope has no data member at all.
    server.setAnswerBody(R"({"code":"LAN_SUS-0","success":true})");
    buffer = QByteArray("xy");
    ASSERT_TRUE(driver.SendData(buffer));
    EXPECT_EQ(buffer, QByteArray("xy"));  // no data in the answer: the buffer stays
}

// Only text is base64: any other data would become bytes the port never sent.
struct SendDataCase {
    const char* name;
    // Raw JSON for the data member; none of the rows is a string.
    const char* data;
};
void PrintTo(const SendDataCase& c, std::ostream* os) { *os << c.name; }
class SendDataRefusalTest : public CommandFixture, public ::testing::WithParamInterface<SendDataCase> {};

TEST_P(SendDataRefusalTest, FailsWithTheLogLineAndKeepsTheBuffer)
{
    QStringList log;
    // Log lines are gathered so the test can check the failure writes exactly one.
    driver.SetOnLog([&](TFdObj, const QString& m) { log << m; });
    server.setAnswerBody(ok(GetParam().data));
    QByteArray buffer("xy");
    EXPECT_FALSE(driver.SendData(buffer));
    EXPECT_EQ(buffer, QByteArray("xy"));
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("-1"));
    // The one expected line is the host and port followed by " Connect error".
    EXPECT_EQ(log, QStringList{server.hostPort() + QStringLiteral(" Connect error")});
}

INSTANTIATE_TEST_SUITE_P(Answers, SendDataRefusalTest, ::testing::Values(
    SendDataCase{"NullData", "null"},
    SendDataCase{"NumberData", "1234"},
    SendDataCase{"ObjectData", R"({"data":"AQID"})"},
    SendDataCase{"BooleanData", "true"}),
    [](const ::testing::TestParamInfo<SendDataCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, CallBackSettingsComeBackAsJsonText)
{
    // The settings come back as the data member's JSON text, unchanged.
    server.setAnswerBody(ok(R"({"identifyCallBack":"http://a:1/IdentifyCallBack"})"));
    QString data;
    ASSERT_TRUE(driver.GetCallBack(data));
    EXPECT_EQ(data, QStringLiteral(R"({"identifyCallBack":"http://a:1/IdentifyCallBack"})"));
}

TEST_F(CommandFixture, FindRecordsReadsPageAndRecords)
{
    server.setAnswerBody(ok(R"({"pageInfo":{"total":2},"records":[{"time":100,"name":"A"},{"time":200}]})"));
    std::unique_ptr<TAnsw_FindRecords> logs;
    // Null times and an empty person id make this the unbounded search, which the CommandWireTest
    // rows show going out with "0" times.
    ASSERT_TRUE(driver.FindRecords(QString(), QDateTime(), QDateTime(), logs));
    ASSERT_TRUE(logs);
    // total is read from pageInfo; records keeps list order, so index 1 is the second entry.
    EXPECT_EQ(logs->PageInfo().Total(), 2);
    ASSERT_EQ(logs->Records().size(), 2u);
    EXPECT_EQ(logs->Records()[1]->Time(), 200);
}

// ---------------------------------------------------------------------------------------
// Record clean-up.

struct LogCase {
    const char* name;
    // The capture server answers every request alike, so deletes get this same text too.
    const char* data;  // every search gets this answer
    // The count LogProcess is expected to return.
    qint32 result;
    // The test reduces each request to such a word, so order and count of the exchanges are
    // checked.
    QStringList exchanges;  // "find", or "delete:" and the end time
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
class LogProcessTest : public CommandFixture, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogProcessTest, DeletesUpToTheNewestCountedRecord)
{
    const LogCase& c = GetParam();
    server.setAnswerBody(ok(c.data));
    std::unique_ptr<TAnsw_FindRecords> logs;
    // The server answers every request with the same text, so a second search sees the same page
    // again.
    EXPECT_EQ(driver.LogProcess(logs), c.result);
    QStringList exchanges;
    for (const CaptureServer::Request& r : server.requests()) {
        if (r.path == QLatin1String("/newFindRecords")) {
            // Every search asks for all persons with unbounded times, in the same order of fields.
            EXPECT_EQ(r.fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QStringLiteral("personId=-1"),
                                                   QStringLiteral("startTime=0"), QStringLiteral("endTime=0"),
                                                   QStringLiteral("order=1")}));
            exchanges << QStringLiteral("find");
            continue;
        }
        // Anything that is not a search must be a delete by Unix time.
        EXPECT_EQ(r.path, QStringLiteral("/newDeleteRecordsByUnixTime"));
        const QString end = r.field(QStringLiteral("endTime"));
        // A delete runs from 0 to an end time for all persons; only the end time varies, so it is
        // read back first and built into the expected lines.
        EXPECT_EQ(r.fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QStringLiteral("personId=-1"),
                                               QStringLiteral("startTime=0"), QStringLiteral("endTime=") + end,
                                               QStringLiteral("model=-1")}));
        exchanges << QStringLiteral("delete:") + end;
    }
    EXPECT_EQ(exchanges, c.exchanges);
}

// NoRecords and TotalWithEmptyList stop after the search with nothing deleted. In
// MoreListedThanCounted only the first total records count, so [100, 200] with total 1 deletes up
// to 100. NewestListedFirst deletes up to 200, the newest time, though it is listed first.
INSTANTIATE_TEST_SUITE_P(Answers, LogProcessTest, ::testing::Values(
    LogCase{"NoRecords", R"({"pageInfo":{"total":0},"records":[]})", 0, {"find"}},
    LogCase{"AllRecordsListed", R"({"pageInfo":{"total":2},"records":[{"time":100},{"time":1700000000000}]})", 2,
            {"find", "delete:1700000000000"}},
    LogCase{"MoreListedThanCounted", R"({"pageInfo":{"total":1},"records":[{"time":100},{"time":200}]})", 1, {"find", "delete:100"}},
    LogCase{"NewestListedFirst", R"({"pageInfo":{"total":2},"records":[{"time":200},{"time":100}]})", 2, {"find", "delete:200"}},
    // The next search lists the same page again: nothing more went, so only the page counts.
    LogCase{"TotalLargerThanList", R"({"pageInfo":{"total":5000},"records":[{"time":100},{"time":200}]})", 2,
            {"find", "delete:200", "find"}},
    LogCase{"TotalWithEmptyList", R"({"pageInfo":{"total":3},"records":[]})", 0, {"find"}}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// A terminal that lists a page of its records at a time.
struct PagingCase {
    const char* name;
    int records;
    int pageSize;
};
void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.name; }
class LogProcessPagingTest : public ::testing::TestWithParam<PagingCase> {};

TEST_P(LogProcessPagingTest, EveryCountedRecordGoes)
{
    TerminalSim::Options o;
    // Unlike the fixture, this test runs against a simulator that lists one page of records at a
    // time.
    o.address = QStringLiteral("127.0.0.1");
    o.port = 0;
    o.records = GetParam().records;
    o.pageSize = GetParam().pageSize;
    TerminalSim sim(o);
    ASSERT_TRUE(sim.start());
    TVlFaceDriver driver(3000);
    driver.SetDrviverIp(sim.hostPort());
    // The simulator's password is used instead of kPass.
    driver.SetDrviverPass(sim.password());

    std::unique_ptr<TAnsw_FindRecords> logs;
    // Every record must be counted once across all pages.
    EXPECT_EQ(driver.LogProcess(logs), GetParam().records);
    // The simulator's state must hold no records once LogProcess returns.
    EXPECT_EQ(nlohmann::json::parse(sim.stateJson().toStdString())["records"].size(), 0u);
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->PageInfo().Total(), GetParam().records);  // the first answer
}

// Five in pages of three ends on a partial page, six in pages of three on a full one, three in
// pages of one needs three pages, and four in pages of 1000 fit on one page.
INSTANTIATE_TEST_SUITE_P(Pages, LogProcessPagingTest, ::testing::Values(
    PagingCase{"FiveInPagesOfThree", 5, 3},
    PagingCase{"ThreeInPagesOfOne", 3, 1},
    PagingCase{"SixInPagesOfThree", 6, 3},
    PagingCase{"AllOnOnePage", 4, 1000}),
    [](const ::testing::TestParamInfo<PagingCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, LogProcessGivesMinusOneWhenTheSearchFails)
{
    server.setAnswerBody(kRefused);
    std::unique_ptr<TAnsw_FindRecords> logs;
    // A refused search gives -1.
    EXPECT_EQ(driver.LogProcess(logs), -1);
    // Only the search was sent; no delete follows a refusal.
    EXPECT_EQ(server.requests().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Files.

struct MissingFileCase {
    const char* name;
    // Receives the path of a missing file and of an existing one; each row decides which to use.
    std::function<bool(TVlFaceDriver&, const QString& missing, const QString& present)> call;
};
void PrintTo(const MissingFileCase& c, std::ostream* os) { *os << c.name; }
class MissingFileTest : public CommandFixture, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(MissingFileTest, FailsSilentlyWithoutARequest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = dir.filePath(QStringLiteral("present.bin"));
    QFile f(present);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    QStringList log;
    driver.SetOnLog([&](TFdObj, const QString& m) { log << m; });
    // A code set beforehand shows whether the missing file overwrites it.
    driver.SetLastErrCode(QStringLiteral("LAN_EXP-1001"));
    EXPECT_FALSE(GetParam().call(driver, dir.filePath(QStringLiteral("missing.jpg")), present));
    // The file check fails before any request is sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(driver.LastErrCode(), QStringLiteral("LAN_EXP-1001"));
    // No log line either: the failure is silent.
    EXPECT_TRUE(log.isEmpty());
}

// FaceFromEmptyBytes uses neither path and expects empty bytes treated like a missing file. The
// comparison rows return true when the score moves from 77, so the test's false result also proves
// the score was left alone.
INSTANTIATE_TEST_SUITE_P(Operations, MissingFileTest, ::testing::Values(
    MissingFileCase{"ChangeLogoFromFile", [](TVlFaceDriver& d, const QString& m, const QString&) { return d.ChangeLogoFromFile(m); }},
    MissingFileCase{"SetScreenImgFromFile", [](TVlFaceDriver& d, const QString& m, const QString&) { return d.SetScreenImgFromFile(m); }},
    MissingFileCase{"FaceFromFile", [](TVlFaceDriver& d, const QString& m, const QString&) { return d.FaceFromFile("1", m, true); }},
    MissingFileCase{"FaceFromEmptyBytes", [](TVlFaceDriver& d, const QString&, const QString&) { return d.FaceFromBytes("1", QByteArray()); }},
    MissingFileCase{"ComparisonFirstMissing", [](TVlFaceDriver& d, const QString& m, const QString& p) {
        qint64 s = 77;
        return d.PhotoComparisonFromFile(m, p, s) || s != 77; }},
    MissingFileCase{"ComparisonSecondMissing", [](TVlFaceDriver& d, const QString& m, const QString& p) {
        qint64 s = 77;
        return d.PhotoComparisonFromFile(p, m, s) || s != 77; }}),
    [](const ::testing::TestParamInfo<MissingFileCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, FileOperationsSendTheBytesAsBase64Lines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("logo.bin"));
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes.append(char(i * 7));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // 100 bytes give 136 base64 characters; the expected text breaks after 76 of them with CR LF,
    // leaving 60 on the second line.
    const QString expected = QString::fromLatin1(bytes.toBase64().left(76) + "\r\n" + bytes.toBase64().mid(76));

    ASSERT_TRUE(driver.ChangeLogoFromFile(name));
    EXPECT_EQ(server.last().path, QStringLiteral("/changeLogo"));
    EXPECT_EQ(server.last().field(QStringLiteral("imgBase64")), expected);

    ASSERT_TRUE(driver.SetScreenImgFromFile(name));
    EXPECT_EQ(server.last().path, QStringLiteral("/device/setScreenImg"));
    EXPECT_EQ(server.last().field(QStringLiteral("imgBase64")), expected);

    // The face request sends the same base64 lines in its base64 field, between the person id and
    // the easy-way flag.
    ASSERT_TRUE(driver.FaceFromFile(QStringLiteral("3"), name, false));
    EXPECT_EQ(server.last().fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QStringLiteral("personId=3"),
                                                       QStringLiteral("faceId="), QStringLiteral("base64=") + expected,
                                                       QStringLiteral("isEasyWay=false")}));

    // "0.61" gives 61 percent, the same scoring as PhotoComparison.
    server.setAnswerBody(ok("0.61"));
    qint64 score = 0;
    ASSERT_TRUE(driver.PhotoComparisonFromFile(name, name, score));
    EXPECT_EQ(score, 61);
    // Both images come from the same file, so both fields carry the same lines.
    EXPECT_EQ(server.last().fieldLines(), (QStringList{QStringLiteral("pass=") + kPass, QStringLiteral("img1=") + expected,
                                                       QStringLiteral("img2=") + expected}));
}

}  // namespace
