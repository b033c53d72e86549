/*
 * Exercises the settings file that loadConf and saveConf keep under a folder. The tests cover
 * creating the folder on first run, writing every member as one line of pure ASCII JSON, reading
 * keys without regard to case, refusing values of the wrong type with EConvertError, and leaving
 * the old file in place when a write fails. ConfFileTest gives each test its own temporary root,
 * so folder() and the paths that confFolder and confFilePath derive from it stay inside that root.
 * A TConf that is about to be loaded starts from freshForLoad, which sets the terminal password to
 * its default first.
 */
#include "Conf.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <clocale>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The exact bytes saveConf writes for a TConf whose only set value is the default terminal
// password: all 45 members in this order, with no spaces, no line breaks and no trailing newline.
const QByteArray kFreshFile =
    R"({"driverType":0,"identDist":0,"identScore":0,"wType":0,"recRank":false,"enTemp":false,"enMask":false,)"
    R"("unicImg":false,"reIdent":false,"releOnEr":false,"releOnSuc":false,"percoGuestGr":false,"bolidCodeAdd":false,)"
    R"("logPhoto":false,"reIdentInt":0,"displFormat":0,"scrtime":0,"releTime":0,"tempAbn":0,"serverName":"",)"
    R"("baseName":"","baseName2":"","login":"","pass":"","termPass":"58061937","locAdr":"","path":"",)"
    R"("relaySwitchOnTempFail":false,"wgSwitchOnTempFail":false,"serialSwitchOnTempFail":false,"hideInfo":false,)"
    R"("codForAny":false,"codForAnyVal":"","volum":0,"brightness":0,"voiceOnTempEr":false,"voiceOnTempNorm":false,)"
    R"("hideOnStart":false,"uncFace":"","oneThread":false,"fullLog":false,"devPerThread":0,"localPort":0,)"
    R"("showScrTime":false,"blackScreen":false})";

class ConfFileTest : public ::testing::Test {
protected:
    // If the temporary directory could not be made, every path derived from it would be
    // meaningless, so the test stops here.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString folder() const { return root.path(); }
    // Gives empty bytes whenever the file cannot be opened, so a missing file and an empty one
    // read the same.
    QByteArray fileBytes() const
    {
        QFile f(confFilePath(folder()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the settings folder first, because these tests write the file before any loadConf
    // has made the folder.
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(confFolder(folder()));
        QFile f(confFilePath(folder()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Members absent from the file keep the values set here, which is how the case-insensitive
    // test can expect termPass to be the default.
    static TConf freshForLoad()
    {
        TConf c;
        c.SetTermPass(TConf::DefaultTermPass());
        return c;
    }

    QTemporaryDir root;
};

// The first load only creates the folder and reports FolderCreated. The second finds the folder
// but no file and reports NoFile, so two loads happen before the first save.
TEST_F(ConfFileTest, FirstRunCreatesFolderThenWritesAllMembersOnOneLine)
{
    TConf conf = freshForLoad();
    EXPECT_EQ(loadConf(folder(), conf), TConfLoad::FolderCreated);
    EXPECT_TRUE(QDir(confFolder(folder())).exists());
    EXPECT_EQ(loadConf(folder(), conf), TConfLoad::NoFile);
    saveConf(folder(), conf);
    EXPECT_EQ(fileBytes(), kFreshFile);
    EXPECT_EQ(conf.jsonMembers().size(), 45u);
}

// Members the settings window never edits, such as localPort and blackScreen, survive a load
// followed by a save, while a key outside the known members is dropped.
TEST_F(ConfFileTest, RoundTripKeepsMembersTheWindowDoesNotUse)
{
    writeFile(R"({"localPort":8095,"uncFace":"C:\\faces","devPerThread":4,"blackScreen":true,"extra":[1,2]})");
    TConf conf = freshForLoad();
    ASSERT_EQ(loadConf(folder(), conf), TConfLoad::Read);
    conf.SetIdentScore(85);  // what the window changes
    saveConf(folder(), conf);

    const QByteArray saved = fileBytes();
    EXPECT_TRUE(saved.contains(R"("localPort":8095)"));
    EXPECT_TRUE(saved.contains(R"("uncFace":"C:\\faces")"));
    EXPECT_TRUE(saved.contains(R"("devPerThread":4)"));
    EXPECT_TRUE(saved.contains(R"("blackScreen":true)"));
    EXPECT_TRUE(saved.contains(R"("identScore":85)"));
    EXPECT_FALSE(saved.contains("extra"));  // unknown members do not survive
    TConf again = freshForLoad();
    loadConf(folder(), again);
    // Loading the saved file again gives the same JSON as the object that wrote it, so saving and
    // reloading changes nothing further.
    EXPECT_EQ(again.AsJson(), conf.AsJson());
}

TEST_F(ConfFileTest, CyrillicIsRewrittenAsEscapes)
{
    // Written by hand in the workstation's code page (UTF-8 here).
    writeFile("{\"serverName\":\"\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\",\"login\":\"a\\\"b\\u0001\"}");
    TConf conf = freshForLoad();
    loadConf(folder(), conf);
    EXPECT_EQ(conf.ServerName(), QString::fromUtf8("\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80"));
    saveConf(folder(), conf);
    const QByteArray saved = fileBytes();
    EXPECT_TRUE(saved.contains(R"("serverName":"\u0441\u0435\u0440\u0432\u0435\u0440")")) << saved.constData();
    EXPECT_TRUE(saved.contains(R"("login":"a\"b\u0001")")) << saved.constData();
    for (char c : saved)
        ASSERT_TRUE(c >= 32 && c < 127) << "not pure ASCII";
}

// One tempAbn value and the exact text it must be saved as.
struct TempCase {
    const char* name;
    double value;
    const char* text;
};

class TempAbnTest : public ConfFileTest, public ::testing::WithParamInterface<TempCase> {};

// Qt's default locale and the C numeric locale are both set to German, where the decimal separator
// is a comma, so a save that followed either one would write 37,5. Both are restored before the
// file is read back.
TEST_P(TempAbnTest, WrittenAsGeneralNumberWithPointWhateverTheLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where installed
    TConf conf;
    conf.SetTempAbn(GetParam().value);
    saveConf(folder(), conf);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(before);

    // The trailing comma anchors the match: for 37.5 the expected piece is "tempAbn":37.5,
    // followed by a comma, so a longer text such as 37.50 would not match.
    const QByteArray expected = QByteArray(R"("tempAbn":)") + GetParam().text + ",";
    EXPECT_TRUE(fileBytes().contains(expected)) << fileBytes().constData();
    TConf back;
    loadConf(folder(), back);
    // The value read back must equal the double that was saved, so the text must carry every digit
    // needed; the fifteen-digit case checks that none are lost.
    EXPECT_EQ(back.TempAbn(), GetParam().value);
}

// 36.6 has no exact binary form yet must be written as 36.6 rather than as its full expansion, and
// 37 must be written with no point.
INSTANTIATE_TEST_SUITE_P(Numbers, TempAbnTest,
                         ::testing::Values(TempCase{"Fraction", 37.5, "37.5"}, TempCase{"Whole", 37, "37"},
                                           TempCase{"TenthNotExact", 36.6, "36.6"},
                                           TempCase{"Fifteen", 37.1234567890123, "37.1234567890123"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Upper, lower and mixed case keys all reach their member. The unknown key is skipped, and members
// not in the file keep what freshForLoad gave them.
TEST_F(ConfFileTest, ReadingMatchesKeysWithoutCaseAndLeavesTheRest)
{
    writeFile(R"({"IDENTSCORE":90,"Wtype":1,"unknown":"x","tempabn":37.5})");
    TConf conf = freshForLoad();
    loadConf(folder(), conf);
    EXPECT_EQ(conf.IdentScore(), 90);
    EXPECT_EQ(conf.WType(), 1);
    EXPECT_EQ(conf.TempAbn(), 37.5);
    EXPECT_EQ(conf.TermPass(), TConf::DefaultTermPass());
    EXPECT_EQ(conf.ServerName(), QString());
    EXPECT_FALSE(conf.RecRank());
}

// Text that fails to parse still reports Read and leaves the object untouched. Neither an empty
// file nor a truncated array throws, unlike the well-formed but wrongly shaped texts tested below.
TEST_F(ConfFileTest, TextThatIsNotJsonChangesNothing)
{
    writeFile("{not json");
    TConf conf = freshForLoad();
    conf.SetIdentScore(70);
    EXPECT_EQ(loadConf(folder(), conf), TConfLoad::Read);
    EXPECT_EQ(conf.IdentScore(), 70);
    writeFile("");
    EXPECT_NO_THROW(loadConf(folder(), conf));
    writeFile("[1,");
    EXPECT_NO_THROW(loadConf(folder(), conf));
}

struct RefusedCase {
    const char* name;
    const char* text;
};

class RefusedConfTest : public ConfFileTest, public ::testing::WithParamInterface<RefusedCase> {};

// Each text parses as JSON but is not an object with members of the right types, and loadConf
// stops with EConvertError instead of skipping the bad part.
TEST_P(RefusedConfTest, StopsTheReadingWithAConversionError)
{
    writeFile(GetParam().text);
    TConf conf = freshForLoad();
    EXPECT_THROW(loadConf(folder(), conf), EConvertError);
}

// The values 2.5 for an integer, 1 for a boolean and an object for text are refused rather than
// converted. A bare null with whitespace around it also counts as not an object.
INSTANTIATE_TEST_SUITE_P(Texts, RefusedConfTest,
                         ::testing::Values(RefusedCase{"Array", "[]"}, RefusedCase{"BareString", "\"x\""},
                                           RefusedCase{"BareNumber", "12"}, RefusedCase{"BareNull", " null\r\n"},
                                           RefusedCase{"TextForInteger", R"({"identScore":"high"})"},
                                           RefusedCase{"NumberForBoolean", R"({"enTemp":1})"},
                                           RefusedCase{"FractionForInteger", R"({"volum":2.5})"},
                                           RefusedCase{"ObjectForText", R"({"login":{}})"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef Q_OS_UNIX
// The write itself fails (also for root, whom permissions do not stop): the file size limit
// of the process is below what the new text needs.
TEST_F(ConfFileTest, FailedWriteLeavesTheOldFileIntact)
{
    const QByteArray old = R"({"identScore":77})";
    writeFile(old);
    TConf conf;
    // The 4000 characters make the new text far longer than the 64-byte limit set below, while the
    // old 17-byte file fits under it.
    conf.SetLogin(QString(4000, QLatin1Char('x')));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring the
    // signal makes the write fail with an error instead, and the previous handler is put back
    // afterwards.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit is restored before any check below, so a failing check does not leave the process
    // unable to write files.
    EXPECT_THROW(saveConf(folder(), conf), ESettingsWriteError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(fileBytes(), old);
    // Only Config.vlf remains in the folder, so no partly written or temporary file is left beside
    // it.
    EXPECT_EQ(QDir(confFolder(folder())).entryList(QDir::Files), QStringList{QStringLiteral("Config.vlf")});
}
#endif

// A regular file in place of the folder makes the folder impossible to create. saveConf must throw
// ESettingsWriteError and leave that file's contents as they were.
TEST_F(ConfFileTest, FolderThatCannotBeCreatedRaises)
{
    // A regular file stands where the settings folder belongs.
    QFile blocker(confFolder(folder()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("keep");
    blocker.close();
    EXPECT_THROW(saveConf(folder(), TConf()), ESettingsWriteError);
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), "keep");
}

}  // namespace
