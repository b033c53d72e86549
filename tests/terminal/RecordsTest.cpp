#include "TestSupport.h"
#include "VlFaceDriverApi.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// ordered_json keeps the keys in document order, so the joined list shows the order in which
// AsJson wrote them.
QString keysOf(const QString& json)
{
    QStringList keys;
    const auto j = nlohmann::ordered_json::parse(json.toStdString());
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys.join(QLatin1Char(','));
}

}  // namespace

TEST(RecordsWrite, NewPersonIsExactText)
{
    TAnsw_Person person;
    // The exact text pins both the key order and the default values of a new person.
    EXPECT_EQ(person.AsJson().toStdString(),
              R"({"faceAndCardPermission":1,"facePermission":2,"iDNumber":"","iDPermission":1,"id":"","idCardPermission":2,"idcardNum":"","name":"","phone":"","tag":""})");
    EXPECT_EQ(person.ToString(), person.AsJson());
}

TEST(RecordsWrite, NewDeviceConfigHasEveryMemberInOrderAsAscii)
{
    const QString json = TAnsw_DeviceConfig().AsJson();
    const auto j = nlohmann::ordered_json::parse(json.toStdString());
    // The record has 84 members; the loop below then rejects any character above 127.
    ASSERT_EQ(j.size(), 84u);
    for (QChar c : json)
        ASSERT_LT(c.unicode(), 128) << "non-ASCII output";
    // No space may appear except inside a value that is itself a single space.
    EXPECT_FALSE(json.contains(QLatin1Char(' ')) && !json.contains(QLatin1String("\" \"")));
    EXPECT_TRUE(json.startsWith(QLatin1String(R"({"applicationName":"Vorlane","comModContent":"{idcardNum}","comModType":100,)")));
    EXPECT_TRUE(json.endsWith(QLatin1String(R"("touchTone":1,"isIDCardPositive":1,"voiceType":1})")));
    EXPECT_TRUE(json.contains(QLatin1String(R"("displayModContent":" ")")));
    EXPECT_TRUE(json.contains(QLatin1String(R"("recFailWiegandContent":"")")));
    EXPECT_TRUE(json.contains(QLatin1String(
        R"("displayModStrangerContent":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u044B\u0439")")));
    EXPECT_EQ(QString::fromStdString(j["displayModStrangerContent"].get<std::string>()), QStringLiteral("Неизвестный"));
    // Keys that a naive rule would get wrong.
    EXPECT_TRUE(j.contains("isRecognitionOpen"));
    EXPECT_TRUE(j.contains("recModePasswordEnable"));
    EXPECT_TRUE(j.contains("wg"));
}

TEST(RecordsWrite, KeyRuleAndOrderOfDeviceInfoAndTempConfig)
{
    // sDKVersion matches the SDKVersion accessor with only its first letter lowered.
    EXPECT_EQ(keysOf(TAnsw_DeviceInfo().AsJson()),
              QStringLiteral("cpuTemperature,cpuUsageRate,deviceKey,faceCount,freeDiskSpace,ip,languageType,"
                             "memoryUsageRate,personCount,sDKVersion,time,timeZone,version,isDisable,deviceName"));
    const QString temp = TAnsw_TempConfig().AsJson();
    EXPECT_EQ(nlohmann::ordered_json::parse(temp.toStdString()).size(), 29u);
    // Temperature thresholds are written as strings, not numbers.
    EXPECT_TRUE(temp.startsWith(QLatin1String(R"({"errorTemperature":"37.5","highTempMapSourceMax":"50.0")")));
}

TEST(RecordsWrite, ControlCharactersQuotesAndSurrogatesAreEscaped)
{
    TAnsw_Person p;
    p.SetName(QStringLiteral("a\"b\\c\nd") + QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(p.AsJson().contains(QLatin1String(R"("name":"a\"b\\c\u000Ad\uD83D\uDE00")")));
    TAnsw_Person back;
    back.SetAsJson(p.AsJson());
    EXPECT_EQ(back.Name(), p.Name());
}

TEST(RecordsWrite, FindRecordsWritesNestedRecordsAndList)
{
    TAnsw_FindRecords logs;
    // Records read from nested objects and arrays are written back with the same nesting.
    logs.SetAsJson(QStringLiteral(R"({"pageInfo":{"total":1},"records":[{"id":"5","attendance":{"attendanceId":3}}]})"));
    const auto j = nlohmann::ordered_json::parse(logs.AsJson().toStdString());
    EXPECT_EQ(j["pageInfo"]["total"], 1);
    ASSERT_EQ(j["records"].size(), 1u);
    EXPECT_EQ(j["records"][0]["attendance"]["attendanceId"], 3);
    EXPECT_EQ(j["records"][0]["id"], "5");
}

TEST(RecordsRead, KeysMatchWithoutRegardToCase)
{
    // Three spellings of one key all reach SDKVersion.
    for (const char* text : {R"({"SDKVersion":"V1.41"})", R"({"sdkversion":"V1.41"})", R"({"sDKVersion":"V1.41"})"}) {
        TAnsw_DeviceInfo info;
        info.SetAsJson(QString::fromLatin1(text));
        EXPECT_EQ(info.SDKVersion(), QStringLiteral("V1.41")) << text;
    }
}

TEST(RecordsRead, UnknownKeysIgnoredAbsentMembersKept)
{
    TAnsw_DeviceInfo info;
    info.SetAsJson(QStringLiteral(R"({"faceCount":12,"somethingElse":5})"));
    EXPECT_EQ(info.FaceCount(), 12);

    TAnsw_DeviceConfig config;
    const QString before = config.AsJson();
    config.SetAsJson(QStringLiteral(R"({"identifyScores":75})"));
    EXPECT_EQ(config.IdentifyScores(), 75);
    QString expected = before;
    // Only identifyScores may differ from the default text, which holds 80 for it.
    expected.replace(QLatin1String(R"("identifyScores":80)"), QLatin1String(R"("identifyScores":75)"));
    EXPECT_EQ(config.AsJson(), expected);
}

TEST(RecordsRead, InvalidEmptyAndNullChangeNothing)
{
    // No case here raises or changes the record: empty text, null, malformed text or a JSON array.
    for (const char* text : {"", "null", "{", "not json", "{\"identifyScores\":}", "[1,2]"}) {
        TAnsw_DeviceConfig config;
        config.SetIdentifyScores(61);
        config.SetAsJson(QString::fromLatin1(text));
        EXPECT_EQ(config.AsJson(), [] {
            TAnsw_DeviceConfig c;
            c.SetIdentifyScores(61);
            return c.AsJson();
        }()) << text;
    }
}

struct BareValueCase {
    const char* name;
    const char* text;
};

class RecordsBareValue : public ::testing::TestWithParam<BareValueCase> {};

TEST_P(RecordsBareValue, RaisesConversionError)
{
    TAnsw_DeviceInfo info;
    try {
        // Unlike an array, a bare scalar raises EConvertError with this message.
        info.SetAsJson(QString::fromLatin1(GetParam().text));
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("The input value is not a valid Object"));
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RecordsBareValue,
                         ::testing::Values(BareValueCase{"String", R"("AB12")"}, BareValueCase{"Integer", "12"},
                                           BareValueCase{"Float", "0.5"}, BareValueCase{"True", "true"},
                                           BareValueCase{"False", "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsRead, ValuesAreConvertedToMemberTypes)
{
    TAnsw_DeviceInfo info;
    // A number read into a string member becomes its JSON text as written. An integer member takes
    // a whole number or a string of decimal digits, else 0, so 12.0, 4x and 3000000000 all give 0.
    // A Boolean member takes only true and false, so yes leaves the earlier true in place.
    info.SetAsJson(QStringLiteral(
        R"({"cpuUsageRate":12.5,"freeDiskSpace":2048,"faceCount":12.0,"personCount":"42","cpuTemperature":"4x","time":1700000000000,"ip":true})"));
    EXPECT_EQ(info.CpuUsageRate(), QStringLiteral("12.5"));  // number to its JSON text
    EXPECT_EQ(info.FreeDiskSpace(), QStringLiteral("2048"));
    EXPECT_EQ(info.FaceCount(), 0);  // not a whole decimal integer
    EXPECT_EQ(info.PersonCount(), 42);
    EXPECT_EQ(info.CpuTemperature(), 0);
    EXPECT_EQ(info.Time(), 1700000000000LL);
    EXPECT_EQ(info.Ip(), QStringLiteral("true"));

    TAnsw_DeviceInfo big;
    big.SetAsJson(QStringLiteral(R"({"faceCount":3000000000,"cpuUsageRate":1.50})"));
    EXPECT_EQ(big.FaceCount(), 0);  // beyond 32 bits
    EXPECT_EQ(big.CpuUsageRate(), QStringLiteral("1.50"));  // digits as written

    TAnsw_root root;
    root.SetAsJson(QStringLiteral(R"({"success":true,"result":1,"code":"LAN_SUS-0"})"));
    EXPECT_TRUE(root.Success());
    root.SetAsJson(QStringLiteral(R"({"success":"yes"})"));
    EXPECT_TRUE(root.Success());  // only true/false set a Boolean
}

TEST(RecordsRead, PlainValueForNestedRecordRaisesAfterEarlierMembers)
{
    TAnsw_FindRecords logs;
    // pageInfo as a plain number raises, as does a string where attendance should be an object.
    EXPECT_THROW(logs.SetAsJson(QStringLiteral(R"({"records":[],"pageInfo":5})")), EConvertError);
    TAnsw_FindRecords logs2;
    EXPECT_THROW(logs2.SetAsJson(QStringLiteral(R"({"pageInfo":{"total":7},"records":[{"attendance":"x"}]})")),
                 EConvertError);
    // Reading follows document order without rollback: pageInfo, read before the bad record, keeps
    // its values.
    EXPECT_EQ(logs2.PageInfo().Total(), 7);  // read before the failure
}

TEST(RecordsRead, FindPersonFromBareArrayOrItems)
{
    // Persons come either as a bare array or wrapped under Items.
    for (const char* text : {R"([{"id":"7","name":"A"}])", R"({"Items":[{"id":"7","name":"A"}]})"}) {
        TAnsw_FindPerson_ persons;
        persons.SetAsJson(QString::fromUtf8(text));
        ASSERT_EQ(persons.Items().size(), 1u) << text;
        EXPECT_EQ(persons.Items()[0]->Id(), QStringLiteral("7"));
        EXPECT_EQ(persons.Items()[0]->Name(), QStringLiteral("A"));
    }
}

TEST(RecordsRead, FindRecordsFillsPageInfoAndRecords)
{
    TAnsw_FindRecords logs;
    logs.SetAsJson(QStringLiteral(
        R"({"pageInfo":{"total":2,"index":0},"records":[{"id":"1","time":100,"isPass":true,"attendance":{"attendanceStatus":"Вход"}},{"id":"2","time":200}]})"));
    EXPECT_EQ(logs.PageInfo().Total(), 2);
    ASSERT_EQ(logs.Records().size(), 2u);
    EXPECT_TRUE(logs.Records()[0]->IsPass());
    EXPECT_EQ(logs.Records()[0]->Attendance().AttendanceStatus(), QStringLiteral("Вход"));
    EXPECT_EQ(logs.Records()[1]->Time(), 200);
    // Each record has its own Attendance object rather than a shared one.
    EXPECT_NE(&logs.Records()[0]->Attendance(), &logs.Records()[1]->Attendance());
}

TEST(PrettyPrint, LayoutOfObjectsArraysAndScalars)
{
    const QString text = TJsonDTO::PrettyPrintJSON(QStringLiteral(R"({"a":1,"b":{"c":"x"},"d":[1,{"e":2.50}],"f":"Вход"})"));
    // Layout: two spaces per level starting at two, CRLF line ends, no space after the colon, and
    // numbers kept as written (2.50).
    const QString expected = QStringLiteral(
        "  {\r\n"
        "    \"a\":1,\r\n"
        "    \"b\":{\r\n"
        "      \"c\":\"x\"\r\n"
        "    },\r\n"
        "    \"d\":[\r\n"
        "      1,\r\n"
        "      {\r\n"
        "        \"e\":2.50\r\n"
        "      }\r\n"
        "    ],\r\n"
        "    \"f\":\"Вход\"\r\n"
        "  }\r\n");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QStringLiteral("not json")), QString());
    // Invalid text gives an empty string; a bare scalar is allowed and printed as one line.
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QStringLiteral("5")), QStringLiteral("  5\r\n"));
}

TEST(MemberJsonText, KeepsTheTextAsWritten)
{
    const QString body = QStringLiteral(R"({"success":true,"data":"AB12"})");
    EXPECT_EQ(TJsonDTO::MemberJsonText(body, QStringLiteral("data")), QStringLiteral("\"AB12\""));
    EXPECT_EQ(TJsonDTO::MemberJsonText(QStringLiteral(R"({"data":0.8730})"), QStringLiteral("data")), QStringLiteral("0.8730"));
    // Objects come back compact (the space in [1, 2] goes), while non-ASCII text stays as it is,
    // unlike in AsJson.
    EXPECT_EQ(TJsonDTO::MemberJsonText(QStringLiteral(R"({"data":{"n":"Вход","v":[1, 2]}})"), QStringLiteral("data")),
              QStringLiteral(R"({"n":"Вход","v":[1,2]})"));
    EXPECT_EQ(TJsonDTO::MemberJsonText(QStringLiteral(R"({"data":null})"), QStringLiteral("data")), QStringLiteral("null"));
    // An absent member gives an empty optional, distinct from null, which comes back as the text
    // null.
    EXPECT_FALSE(TJsonDTO::MemberJsonText(QStringLiteral(R"({"other":1})"), QStringLiteral("data")).has_value());
    // Unlike SetAsJson, text that is not JSON raises here.
    EXPECT_THROW(TJsonDTO::MemberJsonText(QStringLiteral("oops"), QStringLiteral("data")), EConvertError);
}
