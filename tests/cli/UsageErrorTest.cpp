// Values the tool cannot work with are usage errors (exit status 2) that name the value,
// found before any terminal is contacted.
#include "CliRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// args builds the command line from the capture server's live address, so a case can derive a bad
// address from a good one.
struct UsageCase {
    const char* name;
    std::function<std::vector<std::string>(const std::string& terminal)> args;
    // A part of the bad value that must appear in the error text.
    const char* named;  // what the message must name
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Every case must be refused with status 2 before any request is sent.
TEST_P(UsageErrorTest, RefusedBeforeAnyTerminalWithAShortMessage)
{
    // Records each request it gets; an empty list below shows that no terminal was contacted.
    CaptureServer server;
    const CliRun r = vlface(GetParam().args(server.hostPort().toStdString()));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err;
    // The message must stay under 200 characters.
    EXPECT_LT(r.err.size(), 200u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(server.requests().empty());
}

// Wraps one -t value in a restart command.
std::vector<std::string> restartOn(const std::string& address) { return {"-t", address, "restart"}; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, UsageErrorTest, ::testing::Values(
    UsageCase{"PortAbove65535", [](const std::string&) { return restartOn("127.0.0.1:65536"); }, "127.0.0.1:65536"},
    UsageCase{"NegativePort", [](const std::string&) { return restartOn("127.0.0.1:-1"); }, "127.0.0.1:-1"},
    UsageCase{"PortZero", [](const std::string&) { return restartOn("127.0.0.1:0"); }, "127.0.0.1:0"},
    UsageCase{"OctetAbove255", [](const std::string&) { return restartOn("999.1.1.1"); }, "999.1.1.1"},
    // The resolver reads 0177 as octal 127: the request would reach 127.0.0.1, not 177.0.0.1.
    UsageCase{"OctetWithLeadingZero", [](const std::string& t) { return restartOn("0177" + t.substr(t.find('.'))); }, "0177.0.0.1:"},
    // The resolver reads C numbers in a name as an address: both of these reach 127.0.0.1.
    UsageCase{"HexOctet", [](const std::string&) { return restartOn("0x7f.0.0.1"); }, "0x7f.0.0.1"},
    UsageCase{"WholeAddressInHex", [](const std::string&) { return restartOn("0x7f000001:8090"); }, "0x7f000001:8090"},
    // The resolver stops at the line break and takes 127.0.0.1; the text names another host.
    UsageCase{"NameWithALineBreak", [](const std::string&) { return restartOn("127.0.0.1\n.4.614.0"); }, "127.0.0.1"},
    UsageCase{"ThreeOctets", [](const std::string&) { return restartOn("10.1.1"); }, "10.1.1"},
    UsageCase{"SchemeInFront", [](const std::string&) { return restartOn("http://127.0.0.1:8090"); }, "http://127.0.0.1:8090"},
    UsageCase{"PrefixLength", [](const std::string&) { return restartOn("10.0.0.0/24"); }, "10.0.0.0/24"},
    UsageCase{"Ipv6Literal", [](const std::string&) { return restartOn("[::1]:8090"); }, "[::1]:8090"},
    UsageCase{"BadAmongGoodOnes", [](const std::string& t) { return restartOn(t + ",127.0.0.1:99999"); }, "127.0.0.1:99999"},
    UsageCase{"DurationNan", [](const std::string&) {
        // "nan" and "inf" parse as floating-point numbers, so they must be refused by value rather
        // than by syntax.
        return std::vector<std::string>{"serve", "--port", "0", "--duration", "nan"}; }, "nan"},
    UsageCase{"DurationInfinite", [](const std::string&) {
        return std::vector<std::string>{"serve", "--port", "0", "--duration", "inf"}; }, "inf"},
    UsageCase{"MaxCallbacksNegative", [](const std::string&) {
        return std::vector<std::string>{"serve", "--port", "0", "--max-callbacks", "-3"}; }, "-3"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(TerminalAddresses, TheSameTerminalGivenTwiceIsWorkedOnOnce)
{
    // Checks that the same terminal named twice is worked on only once.
    CaptureServer server;
    const std::string t = server.hostPort().toStdString();
    // The port part, colon included, e.g. ":PORT".
    const std::string port = t.substr(t.find(':'));
    // The same address is given twice in one list, and the same host name is given in two letter
    // cases.
    const CliRun r = vlface({"-t", t + "," + t, "-t", "LOCALHOST" + port, "-t", "localhost" + port, "restart"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the first spelling of each is kept, and the list keeps the order given. LOCALHOST is
    // not merged with the numeric address, so two requests are made.
    const std::vector<std::string> expected = {t + " ok", "LOCALHOST" + port + " ok"};
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
