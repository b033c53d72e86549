// The window's settings file: what a first run writes, how a file fills the controls, and
// what survives a run of the window unchanged.

#include "Conf.h"
#include "RecognitionPanel.h"
#include "SearchPanel.h"
#include "TemperaturePanel.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSpinBox>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

class WindowSettingsTest : public WindowFixture {
protected:
    void writeSettings(const QByteArray& text) const
    {
        QDir().mkpath(confFolder(dir.path()));
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray readSettings() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Json savedJson() const { return Json::parse(readSettings().toStdString()); }
    void closeWindow()
    {
        window->close();
        window.reset();
    }
};

TEST_F(WindowSettingsTest, FirstRunShowsDefaultsAndWritesEveryMember)
{
    open();
    EXPECT_TRUE(QDir(confFolder(dir.path())).exists());  // created at start
    EXPECT_FALSE(QFile::exists(settingsFile()));
    const TRecognitionPanel& r = *window->recognitionPanel();
    EXPECT_EQ(r.identScore->value(), 80);
    EXPECT_EQ(r.wiegandType->currentIndex(), 1);
    EXPECT_EQ(window->searchPanel()->server->text(), QStringLiteral("127.0.0.1"));
    closeWindow();

    const QByteArray text = readSettings();
    EXPECT_FALSE(text.contains(' '));
    EXPECT_FALSE(text.endsWith('\n'));
    const Json j = savedJson();
    ASSERT_EQ(j.size(), 45u);
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys.first(), QStringLiteral("driverType"));
    EXPECT_EQ(keys.last(), QStringLiteral("blackScreen"));
    EXPECT_EQ(j["termPass"], "58061937");
    EXPECT_EQ(j["identScore"], 80);
    EXPECT_EQ(j["wType"], 1);
    EXPECT_EQ(j["displFormat"], 1);
    EXPECT_EQ(j["identDist"], 0);
    EXPECT_EQ(j["scrtime"], 3);
    EXPECT_EQ(j["brightness"], 100);
    EXPECT_EQ(j["tempAbn"], 37.5);
    EXPECT_EQ(j["codForAnyVal"], "26717");
    EXPECT_EQ(j["serverName"], "127.0.0.1");
    EXPECT_EQ(j["login"], "admin");
    EXPECT_EQ(j["path"], "");
}

TEST_F(WindowSettingsTest, FileWithOnlyTheScoreSetsEveryControlFromTheFreshRecord)
{
    writeSettings(R"({"identScore":90})");
    open();
    const TRecognitionPanel& r = *window->recognitionPanel();
    EXPECT_EQ(r.identScore->value(), 90);
    EXPECT_EQ(window->searchPanel()->server->text(), QString());
    EXPECT_EQ(window->searchPanel()->login->text(), QString());
    EXPECT_EQ(window->searchPanel()->serverPass->text(), QString());
    EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("58061937"));
    EXPECT_EQ(r.identDist->currentIndex(), 0);
    EXPECT_EQ(r.wiegandType->currentIndex(), 0);
    EXPECT_EQ(r.displayFormat->currentIndex(), 0);
    for (const QCheckBox* box : window->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(WindowSettingsTest, RoundTripKeepsForeignMembersDropsUnknownOnesAndEscapesCyrillic)
{
    writeSettings(R"({"localPort":9000,"uncFace":"X","tempAbn":37,"login":"Админ","blackScreen":true,"somethingElse":5,)"
                  R"("path":"10.1.1.1","wType":3,"relaySwitchOnTempFail":true})");
    open();
    EXPECT_EQ(window->searchPanel()->login->text(), QStringLiteral("Админ"));
    EXPECT_TRUE(window->recognitionPanel()->blackScreen->isChecked());
    EXPECT_EQ(window->recognitionPanel()->wiegandType->currentIndex(), 3);
    EXPECT_TRUE(window->temperaturePanel()->relayOnFever->isChecked());
    EXPECT_EQ(window->findIp(), QStringLiteral("10.1.1.1"));
    closeWindow();

    const QByteArray text = readSettings();
    EXPECT_TRUE(text.contains(R"("login":"\u0410\u0434\u043C\u0438\u043D")")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("tempAbn":37,)")) << text.toStdString();
    EXPECT_FALSE(text.contains("somethingElse"));
    for (const char c : text)
        EXPECT_GE(static_cast<unsigned char>(c), 32u);
    const Json j = savedJson();
    EXPECT_EQ(j.size(), 45u);
    EXPECT_EQ(j["localPort"], 9000);
    EXPECT_EQ(j["uncFace"], "X");
    EXPECT_EQ(j["blackScreen"], true);

    // The values come back on the next start.
    open();
    EXPECT_TRUE(window->recognitionPanel()->blackScreen->isChecked());
    window->temperaturePanel()->threshold->setValue(37.5);
    closeWindow();
    EXPECT_TRUE(readSettings().contains(R"("tempAbn":37.5,)"));
}

TEST_F(WindowSettingsTest, UnreadableFileShowsTheReasonAndOpensWithDefaults)
{
    struct Bad {
        const char* name;
        QByteArray text;
    };
    for (const Bad& bad : {Bad{"array", "[1,2]"}, Bad{"wrong type", R"({"identScore":"high","login":"x"})"}}) {
        dialogs->errors.clear();
        writeSettings(bad.text);
        open();
        EXPECT_EQ(dialogs->errors.size(), 1) << bad.name;
        EXPECT_EQ(window->recognitionPanel()->identScore->value(), 80) << bad.name;
        EXPECT_EQ(window->searchPanel()->login->text(), QStringLiteral("admin")) << bad.name;
        EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("58061937")) << bad.name;
        closeWindow();
    }
    // Text that is not JSON at all is an empty object: no box, the fresh record's values.
    dialogs->errors.clear();
    writeSettings("not json");
    open();
    EXPECT_TRUE(dialogs->errors.isEmpty());
    EXPECT_EQ(window->searchPanel()->login->text(), QString());
    EXPECT_EQ(window->searchPanel()->termPass->text(), QStringLiteral("58061937"));
}

TEST_F(WindowSettingsTest, FailedSaveIsShownInAnErrorBox)
{
    open();
    // The settings folder's place is taken by a file: nothing can be written there.
    QDir(confFolder(dir.path())).removeRecursively();
    QFile blocker(confFolder(dir.path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    closeWindow();
    ASSERT_EQ(dialogs->errors.size(), 1);
    EXPECT_TRUE(dialogs->errors.first().contains(QStringLiteral("VlFaceConfig")));
}

// How many terminals a run works on at once is remembered by the window, not in the file.
TEST_F(WindowSettingsTest, ParallelCountIsRememberedOutsideTheSettingsFile)
{
    open();
    EXPECT_EQ(window->parallelField()->value(), 8);
    window->parallelField()->setValue(3);
    closeWindow();
    EXPECT_EQ(savedJson().size(), 45u);
    EXPECT_FALSE(readSettings().contains("parallel"));
    open();
    EXPECT_EQ(window->parallelField()->value(), 3);
}

}  // namespace
