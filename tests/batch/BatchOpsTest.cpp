// What each operation of the window's runs sends to a terminal, and what its row shows.

#include "BatchOps.h"
#include "DateTimeText.h"
#include "Platform.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <ostream>

namespace {

// Every request the capture server receives is answered with this body while it is set. The two
// answers differ in code and in success, so each of the two parameterised tests drives every
// operation down one branch.
const QByteArray kAccepted = R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true})";
const QByteArray kRefused = R"({"code":"LAN_EXP-1001","msg":"bad","result":1,"success":false})";

// One operation under test. It holds the request paths the operation sends, in order, when every
// answer is kAccepted, and the state texts its row shows for each outcome.
struct OpCase {
    const char* name;
    TBatchOp op;
    QStringList paths;     // requests in order when the terminal accepts everything
    const char* success;   // state text on success; date-time appended when `stamped`
    const char* failure;
    // When true, the expected text is the state text followed by currentDateTimeText(), as
    // expected() builds it.
    bool stamped = true;
    // When false, the operation leaves the row alone (BoScreenSaverTime), so the state texts are
    // not checked at all.
    bool updatesRow = true;
};

// Googletest prints a parameter with PrintTo in failure messages; printing the name alone keeps
// those lines short.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class BatchOpTest : public ::testing::TestWithParam<OpCase> {
protected:
    void SetUp() override
    {
        // The clock and zone are fixed, so runBatchOp and expected() both compute the same
        // date-time text and stamped texts compare exactly.
        platform::setCurrentDateTimeOverride(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
        platform::setLocalTimeZoneOverride(QTimeZone::utc());
        // Pointing the client at the capture server records every request an operation makes.
        client.SetDrviverIp(server.hostPort());
        in.personKey = QStringLiteral("1234");
        // logoFile and screenFile both get the same path, because picture() rewrites one file each
        // time it is called.
        in.logoFile = picture();
        in.screenFile = picture();
        in.qrServer = QStringLiteral("10.0.0.7");
        in.newPassword = QStringLiteral("4321");
    }
    void TearDown() override
    {
        // The overrides are cleared so that no later test sees a frozen clock or zone.
        platform::setCurrentDateTimeOverride(std::nullopt);
        platform::setLocalTimeZoneOverride(std::nullopt);
    }
    // Writes the same fixed bytes to p.png in the temporary folder and returns its path; the
    // folder and the file go away with the fixture.
    QString picture()
    {
        const QString path = dir.filePath(QStringLiteral("p.png"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
        return path;
    }
    // Returns the request paths in the order the server received them, so a wrong order fails the
    // comparison as surely as a missing request.
    QStringList sentPaths() const
    {
        QStringList paths;
        for (const auto& r : server.requests())
            paths << r.path;
        return paths;
    }
    // For example, "Перезагружен " with stamped true becomes "Перезагружен " plus the fixed
    // date-time text; with stamped false it stays "Удален".
    QString expected(const char* text, bool stamped) const
    {
        return QString::fromUtf8(text) + (stamped ? currentDateTimeText() : QString());
    }

    QTemporaryDir dir;
    CaptureServer server;
    TVlFaceDriver client{1500};
    TBatchInputs in;
};

TEST_P(BatchOpTest, SendsItsRequestsAndWritesTheSuccessText)
{
    const OpCase& c = GetParam();
    server.setAnswerBody(kAccepted);
    // The address only labels the row and comes back in r.info.ip; the requests still reach the
    // capture server the client was pointed at.
    const TBatchRowResult r = runBatchOp(c.op, client, QStringLiteral("10.0.0.5"), in);
    // Config must send the screen-saver request before /setConfig; any other order fails here.
    EXPECT_EQ(sentPaths(), c.paths);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.updateRow, c.updatesRow);
    EXPECT_EQ(r.info.ip, QStringLiteral("10.0.0.5"));
    // An operation that does not update its row gives no text to check.
    if (c.updatesRow) {
        EXPECT_EQ(r.info.info, expected(c.success, c.stamped));
    }
}

TEST_P(BatchOpTest, RefusedRequestGivesTheFailureText)
{
    const OpCase& c = GetParam();
    server.setAnswerBody(kRefused);
    const TBatchRowResult r = runBatchOp(c.op, client, QStringLiteral("10.0.0.5"), in);
    // A refused request makes ok false, yet the row is still updated or left alone exactly as on
    // success.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.updateRow, c.updatesRow);
    if (c.updatesRow) {
        EXPECT_EQ(r.info.info, expected(c.failure, c.stamped));
    }
}

// The screen-saver path is shared by the Config case, which sends it first, and by the
// ScreenSaverTime case, which sends only it.
const QString kSaver = QStringLiteral("/device/screenSaverTime");

// The lambda names each instantiated test after its case, so the test list reads
// EveryOperation/…/Restart and so on. DeletePersons is the one case without a date-time stamp, and
// ScreenSaverTime is the one case that leaves its row alone.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, BatchOpTest,
    ::testing::Values(
        OpCase{"Restart", TBatchOp::BoRestart, {QStringLiteral("/restartDevice")}, "Перезагружен ", "Ошибка "},
        OpCase{"DeletePersons", TBatchOp::BoDeletePersons, {QStringLiteral("/person/delete")}, "Удален", "Не найден",
               false},
        OpCase{"ResetConfig", TBatchOp::BoResetConfig, {QStringLiteral("/setConfig")}, "Сброс конф. ", "Ошибка "},
        OpCase{"Config", TBatchOp::BoConfig, {kSaver, QStringLiteral("/setConfig")}, "Изм. конф. ", "Ошибка "},
        OpCase{"MaskConfig", TBatchOp::BoMaskConfig, {QStringLiteral("/setMaskConfig")}, "Настр. темп. ", "Ошибка "},
        OpCase{"TempConfig", TBatchOp::BoTempConfig, {QStringLiteral("/setTemperatureConfig")}, "Настр. темп. ",
               "Ошибка "},
        OpCase{"DeleteRecords", TBatchOp::BoDeleteRecords, {QStringLiteral("/newDeleteRecords")}, "Удал. логов ",
               "Ошибка "},
        OpCase{"Password", TBatchOp::BoPassword, {QStringLiteral("/setPassWord")}, "Смена пароля ", "Ошибка "},
        OpCase{"Logo", TBatchOp::BoLogo, {QStringLiteral("/changeLogo")}, "Смена лого ", "Ошибка "},
        OpCase{"Hardware", TBatchOp::BoHardware, {QStringLiteral("/device/setHardWareInterface")}, "Установка пар. ",
               "Ошибка "},
        OpCase{"ScreenImage", TBatchOp::BoScreenImage, {QStringLiteral("/device/setScreenImg")}, "Заставка уст. ",
               "Ошибка "},
        OpCase{"Attendance", TBatchOp::BoAttendance, {QStringLiteral("/device/setAttendanceStatus")}, "Включение УРВ ",
               "Ошибка "},
        OpCase{"QRCallback", TBatchOp::BoQRCallback, {QStringLiteral("/device/setQRCodeCallback")}, "Включение QR ",
               "Ошибка "},
        OpCase{"ScreenSaverTime", TBatchOp::BoScreenSaverTime, {kSaver}, "", "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchOpTest, SetTimeSendsTheClockOnlyAfterTheZoneWasAccepted)
{
    server.setAnswerBody(kAccepted);
    // Both requests are accepted, and the success text is stamped.
    EXPECT_EQ(runBatchOp(TBatchOp::BoSetTime, client, QStringLiteral("a"), in).info.info,
              QStringLiteral("Уст. времени ") + currentDateTimeText());
    EXPECT_EQ(sentPaths(), (QStringList{QStringLiteral("/device/setTimeZone"), QStringLiteral("/setTime")}));

    // Clearing the recorded requests makes the next sentPaths() show the second run alone.
    server.clear();
    server.setAnswerBody(kRefused);
    EXPECT_EQ(runBatchOp(TBatchOp::BoSetTime, client, QStringLiteral("a"), in).info.info,
              QStringLiteral("Ошибка ") + currentDateTimeText());
    // Once the zone is refused, /setTime is never sent, and the row shows the stamped failure
    // text.
    EXPECT_EQ(sentPaths(), QStringList{QStringLiteral("/device/setTimeZone")});
}

TEST_F(BatchOpTest, DeletePersonsWithoutKeyDeletesEveryone)
{
    server.setAnswerBody(kAccepted);
    in.personKey.clear();
    runBatchOp(TBatchOp::BoDeletePersons, client, QStringLiteral("a"), in);
    // With an empty key, the delete request carries id -1; with a key, it carries the key itself.
    EXPECT_EQ(server.last().field(QStringLiteral("id")), QStringLiteral("-1"));
    in.personKey = QStringLiteral("1234");
    runBatchOp(TBatchOp::BoDeletePersons, client, QStringLiteral("a"), in);
    EXPECT_EQ(server.last().field(QStringLiteral("id")), QStringLiteral("1234"));
}

TEST_F(BatchOpTest, FindPersonShowsTheFirstIdOrNotFound)
{
    server.setAnswerBody(R"({"code":"LAN_SUS-0","success":true,"result":1,"data":[{"id":"1234","name":"A"},{"id":"9"}]})");
    // Of the two persons returned, only the first one's id is shown.
    EXPECT_EQ(runBatchOp(TBatchOp::BoFindPerson, client, QStringLiteral("a"), in).info.info, QStringLiteral("1234"));
    server.setAnswerBody(R"({"code":"LAN_SUS-0","success":true,"result":1,"data":[]})");
    // An empty list and a refused request both end in the same "Не найден" text.
    EXPECT_EQ(runBatchOp(TBatchOp::BoFindPerson, client, QStringLiteral("a"), in).info.info, QStringLiteral("Не найден"));
    server.setAnswerBody(kRefused);
    EXPECT_EQ(runBatchOp(TBatchOp::BoFindPerson, client, QStringLiteral("a"), in).info.info, QStringLiteral("Не найден"));
}

TEST_F(BatchOpTest, ResetClearsTheRecordsOnlyWhenAsked)
{
    server.setAnswerBody(kAccepted);
    // Config() returns a reference, so config sees whatever the reset operation writes into the
    // client.
    TAnsw_DeviceConfig& config = client.Config();
    config.SetDisplayModStrangerContent(QStringLiteral("Kept"));
    runBatchOp(TBatchOp::BoResetConfig, client, QStringLiteral("a"), in);
    EXPECT_EQ(config.DisplayModStrangerContent(), QStringLiteral("Kept"));
    in.confClear = true;
    runBatchOp(TBatchOp::BoResetConfig, client, QStringLiteral("a"), in);
    // With confClear set, the field returns to the value a default-constructed config holds.
    EXPECT_EQ(config.DisplayModStrangerContent(), TAnsw_DeviceConfig().DisplayModStrangerContent());
}

// The spin edit admits 300 minutes; the terminal takes one byte. 300 must not arrive as 44.
TEST_F(BatchOpTest, ScreenSaverMinutesAboveAByteAreSentAsTheLongestTime)
{
    server.setAnswerBody(kAccepted);
    in.screenSaverMinutes = 300;
    runBatchOp(TBatchOp::BoScreenSaverTime, client, QStringLiteral("a"), in);
    // 255 is the largest value one byte holds, so 300 must be clamped to it.
    EXPECT_EQ(server.last().field(QStringLiteral("time")), QStringLiteral("255"));
}

TEST_F(BatchOpTest, DeviceInfoFillsTheRowOnlyOnSuccess)
{
    // The counts arrive as JSON numbers and must appear in the row as text, for example 3 becomes
    // "3".
    server.setAnswerBody(R"({"code":"LAN_SUS-0","success":true,"result":1,"data":{"faceCount":3,"personCount":2,"version":"V1","deviceKey":"K"}})");
    TBatchRowResult r = runBatchOp(TBatchOp::BoDeviceInfo, client, QStringLiteral("10.0.0.5"), in);
    EXPECT_TRUE(r.updateRow);
    EXPECT_EQ(r.info.ip, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(r.info.faceCount, QStringLiteral("3"));
    EXPECT_EQ(r.info.deviceKey, QStringLiteral("K"));
    EXPECT_EQ(r.info.info, QStringLiteral("Обновлено ") + currentDateTimeText());
    server.setAnswerBody(kRefused);
    r = runBatchOp(TBatchOp::BoDeviceInfo, client, QStringLiteral("10.0.0.5"), in);
    // On refusal, updateRow is false, so the counts and key are not checked.
    EXPECT_FALSE(r.updateRow);
}

}  // namespace
