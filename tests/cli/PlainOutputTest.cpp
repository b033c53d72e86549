// A text from a terminal or from the user never makes more than its one line of plain
// output: control characters in it are written as escapes.
#include "CliRun.h"
#include "PlainText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The body and HTTP status the capture server answers with, the expected exit status, and the
// arguments built from the server's host:port.
struct ForgeryCase {
    const char* name;
    int status;
    QByteArray answerBody;  // the terminal's answer
    int answerStatus;
    std::function<std::vector<std::string>(const std::string& terminal)> args;
};
void PrintTo(const ForgeryCase& c, std::ostream* os) { *os << c.name; }

class ForgedLineTest : public ::testing::TestWithParam<ForgeryCase> {};

// The lines of `text` that a forger made: any that begins with the injected word.
std::vector<std::string> forgedLines(const std::string& text)
{
    // A line starting with \rINJECTED also counts as forged, because on a terminal a carriage
    // return would bring INJECTED back to the line's start.
    std::vector<std::string> forged;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("INJECTED", 0) == 0 || line.rfind("\rINJECTED", 0) == 0)
            forged.push_back(line);
    return forged;
}

// The forged text must never open a line of its own in stdout or stderr. It must still be present
// with its newline written as backslash-n. AddressWithLineBreak takes the text from the user's -t
// value and expects status 2.
TEST_P(ForgedLineTest, PeerTextStaysInItsLine)
{
    CaptureServer server;
    server.setAnswerBody(GetParam().answerBody, GetParam().answerStatus);
    const CliRun r = vlface(GetParam().args(server.hostPort().toStdString()));
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_TRUE(forgedLines(r.out).empty()) << r.out;
    EXPECT_TRUE(forgedLines(r.err).empty()) << r.err;
    // Nothing is lost: the text is there, escaped.
    EXPECT_NE((r.out + r.err).find("\\nINJECTED"), std::string::npos) << r.out << r.err;
}

// A minimal success answer, for the case whose forged text comes from the command line rather than
// from the terminal.
const QByteArray kOk = R"({"code":"LAN_SUS-0","success":true})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Output, ForgedLineTest, ::testing::Values(
    ForgeryCase{"ErrorCodeWithLineBreak", 1, R"({"code":"X\nINJECTED ok Unknown","success":false})", 200,
                [](const std::string& t) { return std::vector<std::string>{"-t", t, "restart"}; }},
    ForgeryCase{"AnswerDataWithLineBreak", 0,
                R"({"code":"LAN_SUS-0","success":true,"data":{"version":"1.0\nINJECTED ok","personCount":1,"faceCount":2}})", 200,
                [](const std::string& t) { return std::vector<std::string>{"-t", t, "info"}; }},
    ForgeryCase{"NotFoundBodyInTheLogLine", 1, "gone\nINJECTED ok", 404,
                [](const std::string& t) { return std::vector<std::string>{"-t", t, "restart"}; }},
    ForgeryCase{"AddressWithLineBreak", 2, kOk, 200,
                [](const std::string& t) { return std::vector<std::string>{"-t", t + "\nINJECTED ok", "restart"}; }}),
    [](const ::testing::TestParamInfo<ForgeryCase>& info) { return std::string(info.param.name); });
// clang-format on

struct EscapeCase {
    const char* name;
    QString text;
    QString expected;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class SingleLineTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(SingleLineTest, EscapesControlCharactersOnly)
{
    EXPECT_EQ(singleLine(GetParam().text), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, SingleLineTest, ::testing::Values(
    EscapeCase{"LineBreaks", QStringLiteral("a\r\nb\nc"), QStringLiteral("a\\r\\nb\\nc")},
    EscapeCase{"Tab", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
    EscapeCase{"NulEscapeAndDelete", QString::fromUtf8("a\0b\x1b[2J\x7f", 8), QStringLiteral("a\\x00b\\x1b[2J\\x7f")},
    EscapeCase{"NextLineAndLineSeparator", QStringLiteral("a") + QChar(0x85) + QChar(0x2028) + QStringLiteral("b"),
               QStringLiteral("a\\x85\\u2028b")},
    EscapeCase{"BackslashQuotesAndCyrillicStay", QStringLiteral("C:\\dir \"Вход\" {\"a\":1}"),
               QStringLiteral("C:\\dir \"Вход\" {\"a\":1}")}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
