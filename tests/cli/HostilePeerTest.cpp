// No peer and no file may make vlface take gigabytes: the real tool is run in a child process
// against hostile loopback peers and too large files, and its peak resident memory is read
// when it ends. Each case prints its figure.
#include "HostilePeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr long kAllowedGrowthKb = 100 * 1024;

struct ChildRun {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    long peakKb = 0;
    std::string err;
    std::string out;
};

std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Runs the vlface binary with `args`. ru_maxrss of a child also holds this process's peak at
// the moment of the fork, so this test keeps its own memory small (each case runs in a
// process of its own under CTest). The child's data segment is limited to 2 GB so that a
// regression fails the case instead of filling the machine.
ChildRun runVlface(const std::vector<std::string>& args)
{
    QTemporaryDir dir;
    const std::string outPath = dir.filePath(QStringLiteral("out")).toStdString();
    const std::string errPath = dir.filePath(QStringLiteral("err")).toStdString();
    std::vector<std::string> all{VLFACE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
#ifndef VLFACE_SANITIZED
        // (A sanitizer's shadow memory alone is far above any such limit.)
        const rlimit data{2048L * 1024 * 1024, 2048L * 1024 * 1024};
        ::setrlimit(RLIMIT_DATA, &data);
#endif
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGPIPE, SIG_DFL);  // as a user's shell would start it
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    run.out = readAll(QString::fromStdString(outPath));
    run.err = readAll(QString::fromStdString(errPath));
    return run;
}

// The peak of the same tool doing a small ordinary exchange.
long baselinePeakKb()
{
    static const long peak = [] {
        CaptureServer server;
        const ChildRun run = runVlface({"-t", server.hostPort().toStdString(), "info"});
        std::cout << "[ memory ] vlface, ordinary exchange: peak " << run.peakKb / 1024 << " MB" << std::endl;
        return run.peakKb;
    }();
    return peak;
}

// A sparse file: its size costs no disk.
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("\xFF\xD8\xFF\xE0");
        f.resize(size);
    }
    return path;
}

struct Setting {
    std::vector<std::string> args;
    std::function<void()> release;
};

struct HostileCase {
    const char* name;
    // Starts the peer or writes the file; the arguments of the run.
    std::function<Setting(const QTemporaryDir&)> set;
    int status;             // expected exit status
    const char* errText;    // what stderr must say
    const char* outText;    // what stdout must say ("" for nothing)
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

Setting terminalPeer(HostilePeer::Kind kind, const char* command = "info")
{
    auto peer = std::make_shared<HostilePeer>(kind);
    return {{"-t", peer->hostPort().toStdString(), "--timeout", "4000", command}, [peer]() mutable { peer.reset(); }};
}

class HostilePeerTest : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(HostilePeerTest, RefusedWithinBoundedMemory)
{
    const long baseline = baselinePeakKb();
    ASSERT_GT(baseline, 0) << "vlface did not run: " << VLFACE_BINARY;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Setting setting = GetParam().set(dir);
    const ChildRun run = runVlface(setting.args);
    setting.release();

    std::cout << "[ memory ] vlface, " << GetParam().name << ": peak " << run.peakKb / 1024 << " MB, "
              << (run.peakKb - baseline) / 1024 << " MB above an ordinary exchange" << std::endl;
    EXPECT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().errText), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(GetParam().outText), std::string::npos) << run.out;
#ifdef VLFACE_SANITIZED
    // Under a sanitizer the resident memory is mostly its own bookkeeping: the figure says
    // nothing about the tool, so only the answers are checked.
    GTEST_SKIP() << "peak memory is not measured under a sanitizer";
#else
    EXPECT_LE(run.peakKb - baseline, kAllowedGrowthKb);
#endif
}

using K = HostilePeer::Kind;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Peers, HostilePeerTest, ::testing::Values(
    HostileCase{"TerminalEndlessChunkedBody", [](const QTemporaryDir&) { return terminalPeer(K::EndlessChunkedBody); },
                1, "answer over 64 MB refused", " error -1 "},
    HostileCase{"TerminalHugeContentLengthWithData", [](const QTemporaryDir&) { return terminalPeer(K::HugeLengthStreaming); },
                1, "answer over 64 MB refused", " error -1 "},
    HostileCase{"TerminalEndlessHeaderLine", [](const QTemporaryDir&) { return terminalPeer(K::EndlessHeaderLine); },
                1, "answer headers over 64 KB or 100 lines refused", " error -1 "},
    HostileCase{"TerminalEndlessHeaderList", [](const QTemporaryDir&) { return terminalPeer(K::EndlessHeaderList); },
                1, "answer headers over 64 KB or 100 lines refused", " error -1 "},
    HostileCase{"Terminal300MBJsonAnswer", [](const QTemporaryDir&) { return terminalPeer(K::Json300MB, "info-json"); },
                1, "answer over 64 MB refused", " error -1 "},
    HostileCase{"ServerEndlessChunkedBody", [](const QTemporaryDir&) {
                    auto peer = std::make_shared<HostileTlsPeer>();
                    return Setting{{"discover", "--server", peer->hostPort().toStdString(), "--login", "admin", "--password", "admin"},
                                   [peer]() mutable { peer.reset(); }};
                }, 1, "answer over 64 MB refused", ""},
    HostileCase{"ServerLongHeaderLine", [](const QTemporaryDir&) {
                    auto peer = std::make_shared<HostileTlsPeer>(HostileTlsPeer::Kind::LongHeaderLine);
                    return Setting{{"discover", "--server", peer->hostPort().toStdString(), "--login", "admin", "--password", "admin"},
                                   [peer]() mutable { peer.reset(); }};
                }, 1, "answer headers over 64 KB or 100 lines refused", ""},
    HostileCase{"Face3GBFileWithCheckPhoto", [](const QTemporaryDir& dir) {
                    auto server = std::make_shared<CaptureServer>();
                    const QString file = sparseFile(dir, QStringLiteral("huge.jpg"), 3LL * 1024 * 1024 * 1024);
                    return Setting{{"-t", server->hostPort().toStdString(), "face", "7", file.toStdString(), "--check-photo"},
                                   [server]() mutable { EXPECT_TRUE(server->requests().empty()); server.reset(); }};
                }, 2, "file too large", ""},
    HostileCase{"Logo300MBFile", [](const QTemporaryDir& dir) {
                    auto server = std::make_shared<CaptureServer>();
                    const QString file = sparseFile(dir, QStringLiteral("logo.png"), 300LL * 1024 * 1024);
                    return Setting{{"-t", server->hostPort().toStdString(), "logo", file.toStdString()},
                                   [server]() mutable { EXPECT_TRUE(server->requests().empty()); server.reset(); }};
                }, 2, "at most 64 MB", ""}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
