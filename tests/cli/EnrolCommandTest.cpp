// vlface enrol against simulated terminals on loopback: the summary after the terminals'
// result lines, in plain text and in JSON, and file names the command line gives as bytes.
#include "CliRun.h"
#include "TerminalSim.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using Json = nlohmann::json;

namespace {

class EnrolCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test sees a terminal
        // that failed to start.
        ASSERT_TRUE(dir.isValid());
        for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
            TerminalSim::Options o;
            o.address = QString::fromLatin1(address);
            o.port = 0;
            sims.push_back(std::make_unique<TerminalSim>(o));
            QString error;
            ASSERT_TRUE(sims.back()->start(&error)) << error.toStdString();
        }
    }
    void TearDown() override
    {
        // QTemporaryDir removes by Qt's names, which miss a name that is not UTF-8.
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing in TearDown. This runs
        // before dir's own destructor, which then finds little or nothing left.
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ec);
    }
    // The string that -t takes for terminal i.
    std::string t(int i) const { return sims[size_t(i)]->hostPort().toStdString(); }
    // The persons array of terminal i's state, which is used to count what actually got stored.
    Json persons(int i) const { return Json::parse(sims[size_t(i)]->stateJson().toStdString())["persons"]; }

    // A file by the bytes of its name; its path as the command line gives it.
    std::string file(const std::string& name, const QByteArray& content)
    {
        // The directory path is encoded to local bytes and the name is appended as raw bytes, so a
        // name that is not UTF-8 reaches the file system and the command line unchanged.
        const std::string path = QFile::encodeName(dir.path()).toStdString() + '/' + name;
        std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
        return path;
    }
    std::string photo(const std::string& name)
    {
        // A 64×48 solid-colour JPEG. EXPECT_TRUE is used rather than ASSERT_TRUE because a fatal
        // assertion can only stand in a function returning void.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "JPG"));
        return file(name, bytes);
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<TerminalSim>> sims;
};

// The driver's own text for LAN_EXP-4010, so the expectations follow its wording instead of
// repeating it.
const QString kRefused = TVlFaceDriver(1000).GetErrStr(QStringLiteral("LAN_EXP-4010"));

// Three files on two terminals make 6 attempts, of which only good.jpg goes through on each,
// giving "2 of 6" and status 1. The junk file reaches each terminal and is refused there. The
// empty file fails without a terminal error line.
TEST_F(EnrolCommandTest, PlainSummaryNamesEachFailedFileWithTerminalAndText)
{
    const std::string good = photo("good.jpg");
    const std::string junk = file("two\nlines.jpg", "not a picture");
    const std::string empty = file("empty.jpg", "");
    const CliRun r = vlface({"-t", t(0) + "," + t(1), "enrol", good, junk, empty});

    EXPECT_EQ(r.status, 1);
    // The newline in the junk file's name must appear as backslash-n, so that the name stays on
    // its one line.
    const std::string escaped = QFile::encodeName(dir.path()).toStdString() + "/two\\nlines.jpg";
    const std::string refused = ": LAN_EXP-4010 " + kRefused.toStdString() + " (the person created for it was deleted again)";
    const std::vector<std::string> expected{
        t(0) + " error LAN_EXP-4010 " + kRefused.toStdString(),  // the terminal's own refusal
        t(1) + " error LAN_EXP-4010 " + kRefused.toStdString(),
        t(0) + " failed " + escaped + refused,
        t(0) + " failed " + empty + ": the file is empty",
        t(1) + " failed " + escaped + refused,
        t(1) + " failed " + empty + ": the file is empty",
        "enrolled: 2 of 6"};
    EXPECT_EQ(r.lines(), expected) << r.out;
    // Each terminal keeps only the person made for good.jpg.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(persons(i).size(), 1u) << "the refused photo's person is deleted again";
}

// Junk comes before good, so a single failure line precedes the summary, and the status is 1 even
// though one file enrolled.
TEST_F(EnrolCommandTest, JsonSummaryIsItsOwnKindWithTheFailedFiles)
{
    const std::string good = photo("good.jpg");
    const std::string junk = file("junk.jpg", "not a picture");
    const CliRun r = vlface({"--json", "-t", t(0), "enrol", junk, good});

    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const Json result = Json::parse(lines[0]);
    EXPECT_EQ(result["terminal"], t(0));
    EXPECT_EQ(result["code"], "LAN_EXP-4010") << "the failure, though the file after it went through";
    const Json summary = Json::parse(lines[1]);
    EXPECT_EQ(summary["kind"], "summary");
    // The summary is not tied to any one terminal, so it carries no terminal key.
    EXPECT_FALSE(summary.contains("terminal"));
    EXPECT_EQ(summary["enrolled"], 1);
    EXPECT_EQ(summary["attempted"], 2);
    EXPECT_EQ(summary["failed"], Json::parse(R"([{"terminal":")" + t(0) + R"(","file":")" + junk
                                             + R"(","code":"LAN_EXP-4010","text":")" + kRefused.toStdString()
                                             + R"(","removed":true,"leftPersonId":null}])"));
}

TEST_F(EnrolCommandTest, FileNameThatIsNotUtf8IsEnrolledUnderAVisibleName)
{
#ifdef Q_OS_WIN
    // On Windows the command line's names are in the code page, so raw bytes such as 0xff cannot
    // be passed the same way.
    GTEST_SKIP() << "the command line's names are in the code page here";
#endif
    // 0xff is not valid UTF-8. The stored person name shows it escaped as \xff and without the
    // .jpg extension.
    const std::string anna = photo("Ann\xff.jpg");
    const CliRun r = vlface({"-t", t(0), "enrol", anna});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(persons(0).size(), 1u);
    EXPECT_EQ(persons(0)[0]["name"], "Ann\\xff");

    // A missing file ends with status 2, and its name is escaped the same way in the error text.
    const CliRun missing = vlface({"-t", t(0), "enrol", anna + ".gone"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no such file: " + QFile::encodeName(dir.path()).toStdString() + "/Ann\\xff.jpg.gone"),
              std::string::npos)
        << missing.err;
}

}  // namespace
