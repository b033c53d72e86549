// The simulator program itself: it must not come up on an address and port in use.
#include "TerminalSim.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace {

// One way of starting the simulator program so that it must bind an address that another simulator
// already holds.
struct ProgramCase {
    const char* name;
    const char* taken;                   // the address another simulator holds
    std::vector<const char*> arguments;  // "PORT" stands for the port it holds
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class SimProgramRefusal : public ::testing::TestWithParam<ProgramCase> {};

// A TerminalSim in this process first takes a free port on the address. The program, started with
// that port, must exit on its own with a nonzero code and print the taken host and port to
// standard error.
TEST_P(SimProgramRefusal, ExitsWithErrorNamingAddressAndPort)
{
    TerminalSim::Options o;
    o.address = QString::fromLatin1(GetParam().taken);
    o.port = 0;
    TerminalSim holder(o);
    ASSERT_TRUE(holder.start());

    QStringList arguments;
    for (const char* a : GetParam().arguments)
        arguments << QString::fromLatin1(a).replace(QStringLiteral("PORT"), QString::number(holder.port()));
    QProcess program;
    program.start(QStringLiteral(TERMINAL_SIM_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    // A program still running after ten seconds is taken to have bound the port, so it is killed
    // before the test fails.
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
        FAIL() << "the program came up on an address and port in use";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(holder.hostPort())) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Bind, SimProgramRefusal,
    ::testing::Values(ProgramCase{"Listen", "127.0.0.2", {"--listen", "127.0.0.2:PORT"}},
                      ProgramCase{"SecondOfCount", "127.0.0.3", {"--count", "3", "--first", "127.0.0.2", "--port", "PORT"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
