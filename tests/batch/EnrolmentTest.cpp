// The enrolment flow against a simulated terminal on loopback: what each failed file reports,
// file names that are not UTF-8, and the summary `vlface enrol` prints from the reports.
#include "Enrolment.h"
#include "TerminalSim.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <fstream>
#include <thread>
#include <type_traits>

using Json = nlohmann::json;

namespace {

// A throwaway driver looks up the catalogue text for a code, so the expected texts come from the
// same table the client uses.
QString errorText(const QString& code) { return TVlFaceDriver(1000).GetErrStr(code); }

class EnrolmentFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TerminalSim::Options o;
        // Port 0 lets the system choose a free port; hostPort() then gives the port actually
        // bound.
        o.port = 0;
        sim = std::make_unique<TerminalSim>(o);
        QString error;
        ASSERT_TRUE(sim->start(&error)) << error.toStdString();
        client.SetDrviverIp(sim->hostPort());
    }

    // A file in the test's folder, by the bytes of its name.
    TPhotoFile file(const std::string& name, const QByteArray& content)
    {
        // The path is joined as bytes, the folder as the file system encodes it and the name
        // unchanged, so a name that is not UTF-8 reaches the disk as given.
        const std::string path = QFile::encodeName(dir.path()).toStdString() + '/' + name;
        // The temporary stream writes and closes within this statement, so the file is complete
        // before it is read.
        std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
        // The TPhotoFile is built from the native bytes, not from a QString spelling of them.
        return photoFileFromNative(path);
    }
    TPhotoFile photo(const std::string& name)
    {
        // A solid 64×48 picture saved as JPEG in memory gives a file the terminal accepts as a
        // photo.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        {
            // The inner scope ends the buffer's use before bytes is handed to file().
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            EXPECT_TRUE(image.save(&buffer, "JPG"));
        }
        return file(name, bytes);
    }
    QStringList personNames() const
    {
        QStringList names;
        // The names are read from the simulator's own state, in the order it lists its persons.
        const Json state = Json::parse(sim->stateJson().toStdString());
        for (const Json& p : state["persons"])
            names << QString::fromStdString(p["name"].get<std::string>());
        return names;
    }

    void TearDown() override
    {
        // QTemporaryDir removes by Qt's names, which miss a name that is not UTF-8.
        std::error_code ec;
        // The error_code overload does not throw, so a failed removal cannot abort TearDown.
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ec);
    }

    QTemporaryDir dir;
    std::unique_ptr<TerminalSim> sim;
    TVlFaceDriver client{2000};
};

// One run of one or two files; the last file is the one that fails.
struct FailureCase {
    const char* name;
    bool goodFileFirst;    // a file that goes through comes first: the terminal's line still names the failure
    const char* file;      // the failing file's name
    const char* content;   // its bytes; "photo" for a picture the terminal takes
    const char* answer;    // what the terminal answers every command, when not empty
    // When true, the client is sent to a loopback port that nothing listens on.
    bool terminalDown;
    const char* code;      // the failure's code
    const char* text;      // its text; empty: the catalogue text of code
    // Whether the person created for the failed file was deleted again.
    bool removed;
    // Only the case name is printed in failure messages.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class EnrolmentFailureTest : public EnrolmentFlowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EnrolmentFailureTest, EachFailedFileIsReportedWithTerminalCodeAndText)
{
    const FailureCase& c = GetParam();
    QList<TPhotoFile> files;
    // The good file goes first, so the failing file is always files.last().
    if (c.goodFileFirst)
        files << photo("good.jpg");
    // The content "photo" selects a real JPEG; any other content is written as raw bytes under the
    // failing name.
    files << (QByteArray(c.content) == "photo" ? photo(c.file) : file(c.file, QByteArray(c.content)));
    // A non-empty answer makes the simulator reply to every command with status 200 and that body.
    if (c.answer[0]) {
        SimFaults f;
        f.status = 200;
        f.body = QString::fromUtf8(c.answer);
        sim->setFaults(f);
    }
    if (c.terminalDown)
        client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(unusedPort()));

    QList<TEnrolFailure> failures;
    // The outcome counts the whole run, while failures receives one entry per failed file.
    const TerminalOutcome o = enrolOnTerminal(client, files, &failures);

    // For the TerminalDown case, code "-1" and an empty text make the expected text the catalogue
    // entry for "-1".
    const QString text = c.text[0] ? QString::fromUtf8(c.text) : errorText(QString::fromLatin1(c.code));
    EXPECT_FALSE(o.ok);
    // done counts only files that went through, 1 when good.jpg came first; tried counts every
    // file, failed ones included.
    EXPECT_EQ(o.done, c.goodFileFirst ? 1 : 0);
    EXPECT_EQ(o.tried, int(files.size()));
    EXPECT_EQ(o.code, QString::fromLatin1(c.code));
    EXPECT_EQ(o.error, text);
    // Exactly one entry is expected, because the good file adds none.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].terminal, client.Address());
    EXPECT_EQ(failures[0].file, files.last().shown);
    EXPECT_EQ(failures[0].code, QString::fromLatin1(c.code));
    EXPECT_EQ(failures[0].text, text);
    EXPECT_EQ(failures[0].removed, c.removed);
    // The simulator's persons are checked only when it answered normally: a failed file leaves no
    // person behind, whether its person was deleted again (PhotoRefused) or never created
    // (EmptyFile).
    if (!c.terminalDown && !c.answer[0]) {
        EXPECT_EQ(personNames(), c.goodFileFirst ? QStringList{QStringLiteral("good")} : QStringList{})
            << "no faceless person stays behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EnrolmentFailureTest,
    ::testing::Values(
        FailureCase{"PhotoRefused", false, "junk.jpg", "not a picture", "", false, "LAN_EXP-4010", "", true},
        FailureCase{"PhotoRefusedAfterAGoodOne", true, "junk.jpg", "not a picture", "", false, "LAN_EXP-4010", "", true},
        FailureCase{"PersonRefused", false, "anna.jpg", "photo",
                    R"({"code":"LAN_EXP-3002","msg":"bad","result":1,"success":false})", false, "LAN_EXP-3002", "", false},
        FailureCase{"EmptyFile", true, "empty.jpg", "", "", false, "", "the file is empty", false},
        FailureCase{"TerminalDown", false, "anna.jpg", "photo", "", true, "-1", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnrolmentFlowTest, APersonThatCannotBeDeletedAgainIsReportedWithItsId)
{
    // A terminal that takes the person, refuses its photo and then refuses to delete it.
    httplib::Server terminal;
    // answer builds a handler that replies with one fixed JSON body whatever the request holds.
    const auto answer = [](const char* body) {
        return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    terminal.Post("/person/create", answer(R"({"code":"LAN_SUS-0","result":1,"success":true})"));
    terminal.Post("/face", answer(R"({"code":"LAN_EXP-4010","result":1,"success":false})"));
    terminal.Post("/person/delete", answer(R"({"code":"LAN_EXP-1005","result":1,"success":false})"));
    // The server binds to a free loopback port; a port above zero means the bind worked.
    const int port = terminal.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until stop(), so it runs on its own thread and is joined after
    // stop().
    std::thread serving([&terminal] { terminal.listen_after_bind(); });  // bound and listening already
    client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(port));
    // Fixing the id source makes the id the terminal keeps predictable; it is reset right after
    // the run so later tests get the usual ids.
    setPersonIdSource([] { return QStringLiteral("4242"); });

    QList<TEnrolFailure> failures;
    const TerminalOutcome o = enrolOnTerminal(client, {photo("anna.jpg")}, &failures);
    setPersonIdSource({});
    terminal.stop();
    serving.join();

    EXPECT_EQ(o.code, QStringLiteral("LAN_EXP-4010")) << "the photo's refusal, not the delete's";
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures[0].removed);
    // leftId records the id of the person still on the terminal.
    EXPECT_EQ(failures[0].leftId, QStringLiteral("4242"));
    // The plain summary reports that id next to the failed file.
    EXPECT_TRUE(enrolSummary(0, 1, failures, false).contains(QStringLiteral("id 4242, could not be deleted")));
}

// The bytes of a file name as shown in reports and as the person's name: what is UTF-8
// stays, every other byte is written \xNN.
struct NameCase {
    // The case's name, as it appears in the test list.
    const char* name;
    // The raw bytes of a file name.
    std::string bytes;
    // The name as it should be shown, with each byte that is not UTF-8 written as \xNN.
    QString shown;
};

class PhotoFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PhotoFileNameTest, BytesThatAreNotUtf8AreShownEscaped)
{
    // Where paths are not made of bytes, a raw byte name cannot be passed in, so the test is
    // skipped.
    if constexpr (!std::is_same_v<std::filesystem::path::value_type, char>)
        GTEST_SKIP() << "file names are UTF-16 here";
    EXPECT_EQ(photoFileFromNative(GetParam().bytes).shown, GetParam().shown);
}

// Each case names a kind of byte sequence that is not valid UTF-8. Every byte of such a sequence
// is escaped, while valid UTF-8 stays as it is, even right after an escaped byte: in
// ValidAfterInvalid, \xff is escaped and the é that follows is kept.
INSTANTIATE_TEST_SUITE_P(
    Names, PhotoFileNameTest,
    ::testing::Values(NameCase{"Utf8", "Анна.jpg", QStringLiteral("Анна.jpg")},
                      NameCase{"Latin1Byte", "Ann\xe9.jpg", QStringLiteral("Ann\\xe9.jpg")},
                      NameCase{"LoneFF", "a\xff", QStringLiteral("a\\xff")},
                      NameCase{"CutSequence", "\xe2\x82.jpg", QStringLiteral("\\xe2\\x82.jpg")},
                      NameCase{"Surrogate", "\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
                      NameCase{"Overlong", "\xc0\xaf", QStringLiteral("\\xc0\\xaf")},
                      NameCase{"ValidAfterInvalid", "\xff\xc3\xa9", QStringLiteral("\\xffé")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnrolmentFlowTest, FileNamedByBytesThatAreNotUtf8IsReadAndItsPersonNamedVisibly)
{
    if constexpr (!std::is_same_v<std::filesystem::path::value_type, char>)
        GTEST_SKIP() << "file names are UTF-16 here";
    const TPhotoFile anna = photo("Ann\xff\xe9.jpg");
    // An empty problem text means the file was found and can be read through its bytes.
    EXPECT_EQ(photoFileProblem(anna), QString());
    // The name as Qt would spell it names no file: the bytes are what opens it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(anna.native.string())));

    const TerminalOutcome o = enrolOnTerminal(client, {anna});
    EXPECT_TRUE(o.ok) << o.code.toStdString() << ' ' << o.error.toStdString();
    // The person takes the shown form of the name, without its extension, so the terminal holds
    // only visible characters.
    EXPECT_EQ(personNames(), QStringList{QStringLiteral("Ann\\xff\\xe9")});
}

TEST_F(EnrolmentFlowTest, ProblemsOfAFileAreFoundBeforeAnyTerminal)
{
    const TPhotoFile missing = photoFileFromNative(QFile::encodeName(dir.path()).toStdString() + "/gone\xff.jpg");
    // A missing file is reported under its shown, escaped name.
    EXPECT_EQ(photoFileProblem(missing), QStringLiteral("no such file: ") + missing.shown);
    const TPhotoFile folder = photoFileFromPath(dir.path());
    // A folder is refused with its path before any terminal is contacted.
    EXPECT_EQ(photoFileProblem(folder), QStringLiteral("not a regular file: ") + dir.path());
}

TEST(EnrolmentSummary, PlainLinesNameEachFailedFileOnALineOfItsOwn)
{
    const QList<TEnrolFailure> failures{
        {QStringLiteral("127.0.0.2:8090"), QStringLiteral("/p/two\nlines.jpg"), QStringLiteral("LAN_EXP-4010"),
         QStringLiteral("bad\rphoto"), true, {}},
        {QStringLiteral("127.0.0.3"), QStringLiteral("/p/empty.jpg"), QString(), QStringLiteral("the file is empty"), false, {}},
        {QStringLiteral("127.0.0.3"), QStringLiteral("/p/anna.jpg"), QStringLiteral("-1"), QStringLiteral("Connect error"), false,
         QStringLiteral("77")}};
    // Newlines and carriage returns inside names and texts are written as \n and \r, so each
    // failure stays on one line. removed adds "was deleted again", an empty code leaves the code
    // out, a leftId adds the id, and the counts come last.
    EXPECT_EQ(enrolSummary(3, 5, failures, false),
              QStringLiteral("127.0.0.2:8090 failed /p/two\\nlines.jpg: LAN_EXP-4010 bad\\rphoto (the person created for it "
                             "was deleted again)\n"
                             "127.0.0.3 failed /p/empty.jpg: the file is empty\n"
                             "127.0.0.3 failed /p/anna.jpg: -1 Connect error (the person created for it, id 77, could not be "
                             "deleted)\n"
                             "enrolled: 3 of 5"));
    // With no failures, the summary is the count line alone.
    EXPECT_EQ(enrolSummary(2, 2, {}, false), QStringLiteral("enrolled: 2 of 2"));
}

TEST(EnrolmentSummary, JsonIsAnObjectOfItsOwnKindListingTheFailedFiles)
{
    const QList<TEnrolFailure> failures{{QStringLiteral("127.0.0.2"), QStringLiteral("Ann\\xff\n.jpg"),
                                         QStringLiteral("LAN_EXP-4010"), QStringLiteral("Фото"), true, {}}};
    // The JSON form is a single line: the newline inside the file name is escaped by the JSON
    // writer, and leftPersonId is null when no id was left.
    const QString text = enrolSummary(1, 2, failures, true);
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    const Json j = Json::parse(text.toStdString());
    EXPECT_EQ(j, Json::parse(R"({"kind":"summary","enrolled":1,"attempted":2,"failed":[{"terminal":"127.0.0.2",
        "file":"Ann\\xff\n.jpg","code":"LAN_EXP-4010","text":"Фото","removed":true,"leftPersonId":null}]})"));
    EXPECT_FALSE(j.contains("ok")) << "not to be taken for a terminal's result line";
}

}  // namespace
