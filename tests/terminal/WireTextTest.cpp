// Every command's request byte for byte: method, target and form body written out by hand
// from the terminal's interface description, checked against a plain recording server. The
// expectations take nothing from the client's command table, so a wrong path, field name,
// field order or value in that table fails here even where the simulator, which shares the
// table, would accept it. Values are encoded as a form encoder that leaves only letters,
// digits and "-._~" unescaped writes them.

#include "Platform.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <ostream>

namespace {

// One row of the table holds a label, a lambda that makes one client call, and the request the
// recording server must have received for it. All three parts of that request are compared as
// exact text.
struct WireText {
    const char* name;
    // Returns the call's success flag. Rows that need an output argument declare it inside the
    // lambda, because only the request is checked and the answer is never inspected.
    std::function<bool(TVlFaceDriver&)> call;
    const char* method;
    const char* target;  // path, and for GET the query
    // GET rows give an empty string here, so a GET that carries any body fails the byte
    // comparison.
    const char* body;    // form body of POST and PUT
};
// gtest finds this printer through argument-dependent lookup, so failure messages show the row's
// name instead of a byte dump of the struct and its std::function.
void PrintTo(const WireText& c, std::ostream* os) { *os << c.name; }

// gtest builds a new fixture for each row, so the recorded requests and the driver's state never
// carry over from one command to the next.
class WireTextTest : public ::testing::TestWithParam<WireText> {
protected:
    // Pins the clock so time fields are fixed. Midnight of 2024-01-01 UTC is 1704067200 seconds
    // after the epoch, and SetTime is expected to send it in milliseconds as 1704067200000.
    void SetUp() override
    {
        // The clock and zone of the time commands.
        platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()));
        // A fixed offset of 3 * 3600 = 10800 seconds, which DeviceSetTimeZone is expected to send
        // as "GMT+3". The plus sign is outside the unescaped set, so it appears as %2B.
        platform::setLocalTimeZoneOverride(QTimeZone(3 * 3600));
        // Sends every command to the recording server's host and port instead of to a terminal.
        driver.SetDrviverIp(server.hostPort());
    }
    // Clears both overrides, in the reverse order of SetUp, so tests that follow in the same
    // binary run against the real clock and zone again.
    void TearDown() override
    {
        platform::setLocalTimeZoneOverride(std::nullopt);
        platform::setCurrentDateTimeOverride(std::nullopt);
    }

    // Declared before the driver, so it is built first and still exists while the driver is
    // destroyed.
    CaptureServer server{QStringLiteral("127.0.0.7")};
    TVlFaceDriver driver{3000};
};

// Each row runs as its own test, named after the row's label by the name generator at the end of
// the instantiation.
TEST_P(WireTextTest, RequestIsExactlyAsDescribed)
{
    const WireText& c = GetParam();
    // A failed call stops the row here and puts the driver's last error code in the message, so
    // the wire checks below never run on a call that did not complete.
    ASSERT_TRUE(c.call(driver)) << driver.LastErrCode().toStdString();
    const std::vector<CaptureServer::Request> sent = server.requests();
    // Exactly one request is allowed. A command that first sends a preliminary request, or repeats
    // itself, fails here even if its last request is right.
    ASSERT_EQ(sent.size(), 1u);
    // Empty arguments must still produce their field with an empty value: id= for PersonFind, url=
    // for SetCardRegCallBack and faceId= for Face. A client that drops empty fields therefore
    // fails the comparison.
    const CaptureServer::Request& r = sent.front();
    // The method is compared as written, so sending POST for the screen saver, upgrade or system
    // mode icon rows, which expect PUT, fails.
    EXPECT_EQ(r.method, QLatin1String(c.method));
    // The whole target is compared, so for GET the query's field order and escaping matter. In the
    // FindRecords row the start time 08:05:09 becomes 08%3A05%3A09 after a space written as %20,
    // and the invalid end time is expected as 0.
    EXPECT_EQ(r.target, QLatin1String(c.target));
    // Raw bytes are compared, not parsed fields, so order, escaping and even spacing count. "new
    // pass" becomes new%20pass, "p@ss" becomes p%40ss, "QUJD+/==" becomes QUJD%2B%2F%3D%3D, and
    // the bytes 01 02 03 go out as base64 AQID. JSON values are escaped whole, so braces and
    // quotes appear as %7B and %22. The hardware interface row matches only a client that writes a
    // space after each colon.
    EXPECT_EQ(r.rawBody, QByteArray(c.body));
    // Only bodies carry a content type, so GET rows have none to check, while every POST and PUT
    // row must declare a form body.
    if (r.method != QLatin1String("GET")) {
        EXPECT_EQ(r.contentType, QStringLiteral("application/x-www-form-urlencoded"));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, WireTextTest, ::testing::Values(
    WireText{"GetDeviceInfo", [](TVlFaceDriver& d) { QString s; return d.GetDeviceInfoAsJson(s); },
             "GET", "/device/information?pass=58061937", ""},
    WireText{"RestartDevice", [](TVlFaceDriver& d) { return d.RestartDevice(); },
             "POST", "/restartDevice",
             "pass=58061937"},
    WireText{"DeviceReset", [](TVlFaceDriver& d) { return d.DeviceReset(false); },
             "POST", "/device/reset",
             "pass=58061937&delete=false"},
    WireText{"PersonDelete", [](TVlFaceDriver& d) { return d.PersonDelete("17"); },
             "POST", "/person/delete",
             "pass=58061937&id=17"},
    WireText{"GetDeviceConfig", [](TVlFaceDriver& d) { return d.GetDeviceConfig(); },
             "GET", "/device/config?pass=58061937", ""},
    WireText{"SetTime", [](TVlFaceDriver& d) { return d.SetTime(); },
             "POST", "/setTime",
             "pass=58061937&timestamp=1704067200000"},
    WireText{"DeviceSetTimeZone", [](TVlFaceDriver& d) { return d.DeviceSetTimeZone(); },
             "POST", "/device/setTimeZone",
             "pass=58061937&timeZone=GMT%2B3"},
    WireText{"DeviceScreenSaverTime", [](TVlFaceDriver& d) { return d.DeviceScreenSaverTime(5, false, true); },
             "PUT", "/device/screenSaverTime",
             "pass=58061937&time=5&showTime=2&mode=2"},
    WireText{"SetNetInfo", [](TVlFaceDriver& d) { return d.SetNetInfo(false, "10.0.0.9", "10.0.0.1", "255.255.255.0"); },
             "POST", "/setNetInfo",
             "pass=58061937&isDHCPMod=2&ip=10.0.0.9&gateway=10.0.0.1&subnetMask=255.255.255.0&DNS=10.0.0.1"},
    WireText{"PersonCreate", [](TVlFaceDriver& d) { TAnsw_Person p; p.SetId(QStringLiteral("42")); p.SetName(QStringLiteral("Анна")); return d.PersonCreate(p); },
             "POST", "/person/create",
             "pass=58061937&person=%7B%22faceAndCardPermission%22%3A1%2C%22facePermission%22%3A2%2C"
             "%22iDNumber%22%3A%22%22%2C%22iDPermission%22%3A1%2C%22id%22%3A%2242%22%2C"
             "%22idCardPermission%22%3A2%2C%22idcardNum%22%3A%22%22%2C"
             "%22name%22%3A%22%5Cu0410%5Cu043D%5Cu043D%5Cu0430%22%2C%22phone%22%3A%22%22%2C"
             "%22tag%22%3A%22%22%7D"},
    WireText{"PersonFind", [](TVlFaceDriver& d) { std::unique_ptr<TAnsw_FindPerson_> p; return d.PersonFind(QString(), p); },
             "GET", "/person/find?pass=58061937&id=", ""},
    WireText{"SetConfig", [](TVlFaceDriver& d) { return d.SetConfig(); },
             "POST", "/setConfig",
             "pass=58061937&config=%7B"
             "%22applicationName%22%3A%22Vorlane%22%2C"
             "%22comModContent%22%3A%22%7BidcardNum%7D%22%2C"
             "%22comModType%22%3A100%2C"
             "%22companyName%22%3A%22K7-Face%22%2C"
             "%22delayTimeForCloseDoor%22%3A3000%2C"
             "%22displayModContent%22%3A%22%20%22%2C"
             "%22displayModStrangerContent%22%3A%22%5Cu041D%5Cu0435%5Cu0438%5Cu0437%5Cu0432%5Cu0435%5Cu0441%5Cu0442%5Cu043D%5Cu044B%5Cu0439%22%2C"
             "%22displayModStrangerType%22%3A100%2C"
             "%22displayModType%22%3A1%2C"
             "%22identifyDistance%22%3A2%2C"
             "%22identifyScores%22%3A80%2C"
             "%22intro%22%3A%22%20%22%2C"
             "%22isOpenRelay%22%3A1%2C"
             "%22isRecognitionOpen%22%3A2%2C"
             "%22multiplayerDetection%22%3A2%2C"
             "%22recCardFaceValue%22%3A50%2C"
             "%22recDoubleValue%22%3A50%2C"
             "%22recFaceCardValue%22%3A30%2C"
             "%22recFailWiegandContent%22%3A%22%22%2C"
             "%22recFailWiegandType%22%3A1%2C"
             "%22recModeCardEnable%22%3A2%2C"
             "%22recModeCardFaceEnable%22%3A1%2C"
             "%22recModeCardFaceHardware%22%3A1%2C"
             "%22recModeCardFaceIntf%22%3A1%2C"
             "%22recModeCardHardware%22%3A1%2C"
             "%22recModeCardIntf%22%3A1%2C"
             "%22recModeCardPhoto%22%3A1%2C"
             "%22recModeDOBEnable%22%3A1%2C"
             "%22recModeFaceEnable%22%3A2%2C"
             "%22recModePasswordEnable%22%3A1%2C"
             "%22recModeQREnable%22%3A1%2C"
             "%22recModeQRCodeComparison%22%3A2%2C"
             "%22recModePwdCardEnable%22%3A2%2C"
             "%22recModeIdcardFaceEnable%22%3A1%2C"
             "%22recModeIdcardFaceHardware%22%3A1%2C"
             "%22recModeIdcardFaceIntf%22%3A2%2C"
             "%22recNoPerComModeContent%22%3A%22%20%22%2C"
             "%22recNoPerComModeType%22%3A2%2C"
             "%22recNoPerDisplayText1Content%22%3A%22%20%22%2C"
             "%22recNoPerDisplayText1Type%22%3A100%2C"
             "%22recNoPerDisplayText2Content%22%3A%22%20%22%2C"
             "%22recNoPerDisplayText2Type%22%3A100%2C"
             "%22recNoPerRelayType%22%3A2%2C"
             "%22recNoPerTtsModeContent%22%3A%22%20%22%2C"
             "%22recNoPerTtsModeType%22%3A2%2C"
             "%22recNoPerWiegandContent%22%3A%22%22%2C"
             "%22recNoPerWiegandType%22%3A1%2C"
             "%22recRank%22%3A1%2C"
             "%22recStrangerTimesThreshold%22%3A2%2C"
             "%22recStrangerType%22%3A2%2C"
             "%22recSucDisplayText2Content%22%3A%22%20%22%2C"
             "%22recSucDisplayText2Type%22%3A100%2C"
             "%22recSucWiegandContent%22%3A%22%7BidcardNum%7D%22%2C"
             "%22recSucWiegandType%22%3A2%2C"
             "%22recSucWiegandContentRadix%22%3A16%2C"
             "%22regInterval%22%3A2000%2C"
             "%22relaySwitch%22%3A2%2C"
             "%22repeatRegEnable%22%3A1%2C"
             "%22saveIdentifyTime%22%3A0%2C"
             "%22scrDisplayText1Content%22%3A%22%20%22%2C"
             "%22scrDisplayText1Type%22%3A1%2C"
             "%22scrDisplayText2Content%22%3A%22%20%22%2C"
             "%22scrDisplayText2Type%22%3A1%2C"
             "%22serialOutContent%22%3A%22%20%22%2C"
             "%22serialOutMode%22%3A2%2C"
             "%22showDeviceKey%22%3A2%2C"
             "%22showIp%22%3A2%2C"
             "%22showPeopleNum%22%3A2%2C"
             "%22showSettingMenu%22%3A2%2C"
             "%22slogan%22%3A%22%20%22%2C"
             "%22ttsModContent%22%3A%22%22%2C"
             "%22ttsModStrangerContent%22%3A%22%22%2C"
             "%22ttsModStrangerType%22%3A2%2C"
             "%22ttsModType%22%3A2%2C"
             "%22uniquenessRegImage%22%3A2%2C"
             "%22isSimilarEnable%22%3A2%2C"
             "%22wg%22%3A%22%22%2C"
             "%22resSucSaveSpotImage%22%3A2%2C"
             "%22wgInputContentType%22%3A1%2C"
             "%22wgInputType%22%3A1%2C"
             "%22whitelist%22%3A1%2C"
             "%22touchTone%22%3A1%2C"
             "%22isIDCardPositive%22%3A1%2C"
             "%22voiceType%22%3A1%7D"},
    WireText{"SetMaskConfig", [](TVlFaceDriver& d) { return d.SetMaskConfig(true, true); },
             "POST", "/setMaskConfig",
             "pass=58061937&isMaskOpen=1&isMaskForceOpen=2&isVoiceOpen=2&voiceContext="},
    WireText{"SetTemperatureConfig", [](TVlFaceDriver& d) { return d.SetTemperatureConfig(); },
             "POST", "/setTemperatureConfig",
             "pass=58061937"
             "&errorTemperature=37.5"
             "&highTempMapSourceMax=50.0"
             "&highTempMapSourceMin=39.1"
             "&highTempMapTargetMax=39.0"
             "&highTempMapTargetMin=37.0"
             "&isRecognitionOpen=2"
             "&isSucVoiceOpen=2"
             "&isTemperatureOpen=2"
             "&isVoiceOpen=2"
             "&lowTempMapSourceMax=36.0"
             "&lowTempMapSourceMin=30.0"
             "&lowTempMapTargetMax=36.5"
             "&lowTempMapTargetMin=36.1"
             "&normalDisplayContext=%7Btemperature%7D"
             "&abnormalDisplayContext=%7Btemperature%7D"
             "&overlapeEnable=1"
             "&overlapValue=0"
             "&readTemperatureType=2"
             "&relaySwitchOnTempFail=2"
             "&serialSwitchOnTempFail=2"
             "&sucVoiceContext="
             "&tempMapSwitch=1"
             "&tempUnit=1"
             "&temperatureCompensation=1"
             "&temperatureMeasureMax=50.0"
             "&temperatureMeasureMin=30.0"
             "&temperatureMeasurePlace=1"
             "&voiceContext="
             "&wgSwitchOnTempFail=2"},
    WireText{"DeleteRecord", [](TVlFaceDriver& d) { return d.DeleteRecord(); },
             "POST", "/newDeleteRecords",
             "pass=58061937&personId=-1&startTime=2000-01-01%2000%3A00%3A00&endTime=3000-01-01%2000%3A00%3A00&"
             "model=-1"},
    WireText{"DeviceUpgrade", [](TVlFaceDriver& d) { return d.DeviceUpgrade("fw.bin", "192.168.1.5", 8000); },
             "PUT", "/device/upgrade",
             "pass=58061937&url=http%3A%2F%2F192.168.1.5%3A8000%2FGetFw%2Ffw.bin"},
    WireText{"SetPassWord", [](TVlFaceDriver& d) { return d.SetPassWord("new pass"); },
             "POST", "/setPassWord",
             "pass=58061937&oldPass=58061937&newPass=new%20pass"},
    WireText{"ChangeLogo", [](TVlFaceDriver& d) { return d.ChangeLogo("QUJD+/=="); },
             "POST", "/changeLogo",
             "pass=58061937&imgBase64=QUJD%2B%2F%3D%3D"},
    WireText{"SetHardWareInterface", [](TVlFaceDriver& d) { return d.SetHardWareInterface(false, 50, 80); },
             "POST", "/device/setHardWareInterface",
             "pass=58061937&config=%7B%22antitamper%22%3A%201%2C%22audioVolume%22%3A%2050%2C"
             "%22lightBrightness%22%3A%2080%7D"},
    WireText{"SystemModeIcon", [](TVlFaceDriver& d) { return d.SystemModeIcon(true); },
             "PUT", "/device/systemModeIcon",
             "pass=58061937&isShow=true"},
    WireText{"SetIdentifyCallBack", [](TVlFaceDriver& d) { return d.SetIdentifyCallBack("192.168.1.5", true, 8000); },
             "POST", "/setIdentifyCallBack",
             "pass=58061937&callbackUrl=http%3A%2F%2F192.168.1.5%3A8000%2FIdentifyCallBack&base64Enable=2"},
    WireText{"SetImgRegCallBack", [](TVlFaceDriver& d) { return d.SetImgRegCallBack("192.168.1.5", false, 8091); },
             "POST", "/setImgRegCallBack",
             "pass=58061937&url=http%3A%2F%2F192.168.1.5%3A8091%2FImgRegCallBack&base64Enable=1"},
    WireText{"SetDeviceHeartBeat", [](TVlFaceDriver& d) { return d.SetDeviceHeartBeat("192.168.1.5", 8091); },
             "POST", "/setDeviceHeartBeat",
             "pass=58061937&url=http%3A%2F%2F192.168.1.5%3A8091%2FDeviceHeartBeat&Interval=60"},
    WireText{"SetEventCallBack", [](TVlFaceDriver& d) { return d.SetEventCallBack("192.168.1.5", 8091); },
             "POST", "/eventCallBack",
             "pass=58061937&callbackUrl=http%3A%2F%2F192.168.1.5%3A8091%2FEventCallBack"},
    WireText{"SetCardRegCallBack", [](TVlFaceDriver& d) { return d.SetCardRegCallBack(QString(), 8091); },
             "POST", "/setCardRegCallBack",
             "pass=58061937&url="},
    WireText{"GetCallBack", [](TVlFaceDriver& d) { QString s; return d.GetCallBack(s); },
             "GET", "/device/callback?pass=58061937", ""},
    WireText{"SetFTP", [](TVlFaceDriver& d) { return d.SetFTP("ftp", "p@ss"); },
             "POST", "/setFTP",
             "pass=58061937&username=ftp&password=p%40ss"},
    WireText{"Face", [](TVlFaceDriver& d) { return d.Face("5", "QUJD", true); },
             "POST", "/face",
             "pass=58061937&personId=5&faceId=&base64=QUJD&isEasyWay=true"},
    WireText{"FaceDeletePerson", [](TVlFaceDriver& d) { return d.FaceDeletePerson("5"); },
             "POST", "/face/deletePerson",
             "pass=58061937&personId=5"},
    WireText{"FindRecords", [](TVlFaceDriver& d) { std::unique_ptr<TAnsw_FindRecords> l; return d.FindRecords(QString(), QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9)), QDateTime(), l); },
             "GET", "/newFindRecords?pass=58061937&personId=-1&startTime=2024-03-01%2008%3A05%3A09&endTime=0&order=1", ""},
    WireText{"DeleteRecordsByUnixTime", [](TVlFaceDriver& d) { return d.DeleteRecordsByUnixTime(QString(), 0, 1700000000000); },
             "POST", "/newDeleteRecordsByUnixTime",
             "pass=58061937&personId=-1&startTime=0&endTime=1700000000000&model=-1"},
    WireText{"PhotoComparison", [](TVlFaceDriver& d) { qint64 score = 0; return d.PhotoComparison("QQ==", "Qg==", score); },
             "POST", "/photoComparison",
             "pass=58061937&img1=QQ%3D%3D&img2=Qg%3D%3D"},
    WireText{"SetScreenImg", [](TVlFaceDriver& d) { return d.SetScreenImg("QUJD"); },
             "POST", "/device/setScreenImg",
             "pass=58061937&imgBase64=QUJD"},
    WireText{"OpenDoorControl", [](TVlFaceDriver& d) { return d.OpenDoorControl(3, "12345"); },
             "POST", "/device/openDoorControl",
             "pass=58061937&type=3&content=%2326WG12345%23"},
    WireText{"OpenDoorControlText", [](TVlFaceDriver& d) { return d.OpenDoorControl(4, "Hello"); },
             "POST", "/device/openDoorControl",
             "pass=58061937&type=4&content=%7B%22displayModContent%22%3A%22Hello%22%7D"},
    WireText{"SetAttendanceStatus", [](TVlFaceDriver& d) { return d.SetAttendanceStatus(true, QString()); },
             "POST", "/device/setAttendanceStatus",
             "pass=58061937&config=%5B%7B%22id%22%3A1%2C%22status%22%3A%22%D0%92%D1%85%D0%BE%D0%B4%22%7D%2C"
             "%7B%22id%22%3A2%2C%22status%22%3A%22%D0%92%D1%8B%D1%85%D0%BE%D0%B4%22%7D%5D&method=1&"
             "keepActive=2&enable=2"},
    WireText{"SetQRCodeCallback", [](TVlFaceDriver& d) { return d.SetQRCodeCallback("192.168.1.5", 8095); },
             "POST", "/device/setQRCodeCallback",
             "pass=58061937&url=http%3A%2F%2F192.168.1.5%3A8095%2FQRCodeCallback"},
    WireText{"FaceTakeImg", [](TVlFaceDriver& d) { return d.face_takeImg("5"); },
             "POST", "/face/takeImg",
             "pass=58061937&personId=5"},
    WireText{"RemotePrompt", [](TVlFaceDriver& d) { return d.Device_remotePrompt(QString(), QStringLiteral("Привет")); },
             "POST", "/device/remotePrompt",
             "pass=58061937&text2=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
    WireText{"StartReadCardNo", [](TVlFaceDriver& d) { return d.StartReadCardNo(); },
             "POST", "/device/startReadCardNo",
             "pass=58061937"},
    WireText{"StopReadCardNo", [](TVlFaceDriver& d) { return d.StopReadCardNo(); },
             "POST", "/device/stopReadCardNo",
             "pass=58061937"},
    WireText{"SendData", [](TVlFaceDriver& d) { QByteArray b("\x01\x02\x03", 3); return d.SendData(b); },
             "POST", "/device/sendData",
             "pass=58061937&data=AQID"}),
    [](const ::testing::TestParamInfo<WireText>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
