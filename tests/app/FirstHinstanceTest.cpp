// The single-instance guard across real processes: every case starts copies of a small probe
// program (see GuardProbeMain.cpp) and reads from their output what each copy decided.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kProbe = QStringLiteral(APP_GUARD_PROBE);
const QString kFirst = QStringLiteral("first guarded ");
// Generous: these bound a failure, they do not measure anything.
constexpr int kWaitMs = 20000;

// The next line the process writes, without its line end; empty when none comes.
QString nextLine(QProcess& process)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(int(deadline.remainingTime()))
            && process.state() == QProcess::NotRunning)
            break;
    }
    return process.canReadLine() ? QString::fromUtf8(process.readLine()).trimmed() : QString();
}

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void TearDown() override
    {
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
#if defined(Q_OS_UNIX)
        for (const QString& path : m_guardPaths)  // what killed copies left in the temporary folder
            QFile::remove(path);
#endif
    }

    // A copy of the probe named <name> plus a tag of this test case, in a subfolder of a
    // temporary folder. Tests run in parallel, and next to a real running program: the tag
    // keeps their guards apart.
    QString copyProbe(const QString& name, const QString& folder = QStringLiteral("bin"))
    {
        const QDir dir(m_dir.filePath(folder));
        dir.mkpath(QStringLiteral("."));
        const QString suffix = QFileInfo(kProbe).suffix();  // "exe" on Windows
        const QString target =
            dir.filePath(name + m_tag + (suffix.isEmpty() ? QString() : u'.' + suffix));
        EXPECT_TRUE(QFile::copy(kProbe, target)) << target.toStdString();
        return target;
    }

    QProcess& start(const QString& program, const QStringList& args = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted(kWaitMs)) << program.toStdString();
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    // Starts a copy that must become the first and listen; gives where it listens.
    QProcess& startFirst(const QString& program, const QStringList& args = {},
                         QString* guardPath = nullptr)
    {
        QProcess& process = start(program, args);
        const QString line = nextLine(process);
        EXPECT_TRUE(line.startsWith(kFirst)) << line.toStdString();
        if (line.startsWith(kFirst))
            m_guardPaths << line.mid(kFirst.size());
        if (guardPath)
            *guardPath = m_guardPaths.value(m_guardPaths.size() - 1);
        return process;
    }

    // Starts a copy that must find another one running and end at once.
    void expectSecond(const QString& program)
    {
        QProcess& process = start(program);
        ASSERT_TRUE(process.waitForFinished(kWaitMs)) << "the second start did not end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(process.readAll()).trimmed(), QStringLiteral("second"));
    }

    QTemporaryDir m_dir;
    const QString m_tag = u'-' + QUuid::createUuid().toString(QUuid::Id128).left(12);
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_guardPaths;
};

// A long file name with blanks and a non-ASCII letter must still give a usable guard name
// (a Unix socket path holds about 100 bytes).
struct ProgramFileName {
    const char* label;
    const char* utf8;
};

void PrintTo(const ProgramFileName& name, std::ostream* os) { *os << name.label; }

class SecondStart : public GuardTest, public ::testing::WithParamInterface<ProgramFileName> {};

TEST_P(SecondStart, EndsAndBringsTheFirstForwardEachTime)
{
    const QString program = copyProbe(QString::fromUtf8(GetParam().utf8));
    QProcess& first = startFirst(program);
    for (int start = 0; start < 2; ++start) {
        expectSecond(program);
        EXPECT_EQ(nextLine(first), QStringLiteral("activated"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProgramFileNames, SecondStart,
    ::testing::Values(ProgramFileName{"Plain", "guardprobe"},
                      ProgramFileName{"LongWithBlanksAndAccent",
                                      "Guard probe with a rather long file name, blanks and an "
                                      "accent (\xC3\xA9) that alone passes one hundred bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(GuardTest, SameFileNameInAnotherFolderIsTheSameProgram)
{
    QProcess& first = startFirst(copyProbe(QStringLiteral("guardprobe"), QStringLiteral("one")));
    expectSecond(copyProbe(QStringLiteral("guardprobe"), QStringLiteral("two")));
    EXPECT_EQ(nextLine(first), QStringLiteral("activated"));
}

TEST_F(GuardTest, DifferentFileNamesRunSideBySide)
{
    const QString one = copyProbe(QStringLiteral("guardprobe"));
    const QString other = copyProbe(QStringLiteral("guardprobe-other"));
    QProcess& firstOne = startFirst(one);
    QProcess& firstOther = startFirst(other);
    expectSecond(other);
    EXPECT_EQ(nextLine(firstOther), QStringLiteral("activated"));
    expectSecond(one);
    EXPECT_EQ(nextLine(firstOne), QStringLiteral("activated"));
}

TEST_F(GuardTest, GuardLeftByAKilledCopyDoesNotBlockTheNextStart)
{
    const QString program = copyProbe(QStringLiteral("guardprobe"));
    QString guardPath;
    QProcess& killed = startFirst(program, {}, &guardPath);
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(kWaitMs));
#if defined(Q_OS_UNIX)
    ASSERT_TRUE(QFileInfo::exists(guardPath)) << "the killed copy should have left its socket file";
#endif
    QProcess& next = startFirst(program);
    expectSecond(program);
    EXPECT_EQ(nextLine(next), QStringLiteral("activated"));
}

// A first copy stuck in a long operation must not hold the second start; it comes forward
// when it gets to the request, although the second has gone by then.
TEST_F(GuardTest, BusyFirstDoesNotHoldTheSecondAndComesForwardLater)
{
    const QString program = copyProbe(QStringLiteral("guardprobe"));
    const QString done = m_dir.filePath(QStringLiteral("done"));
    QProcess& first = startFirst(program, {QStringLiteral("busy"), done});
    expectSecond(program);
    touch(done);
    EXPECT_EQ(nextLine(first), QStringLiteral("activated"));
}

TEST_F(GuardTest, OfCopiesStartedTogetherExactlyOneIsFirst)
{
    const QString program = copyProbe(QStringLiteral("guardprobe"));
    constexpr int kCopies = 4;
    std::vector<QProcess*> copies;
    for (int i = 0; i < kCopies; ++i)
        copies.push_back(&start(program));

    QProcess* first = nullptr;
    for (QProcess* copy : copies) {
        const QString line = nextLine(*copy);
        if (line.startsWith(kFirst)) {
            EXPECT_EQ(first, nullptr) << "two copies became first";
            first = copy;
            m_guardPaths << line.mid(kFirst.size());
        } else {
            EXPECT_EQ(line, QStringLiteral("second"));
            ASSERT_TRUE(copy->waitForFinished(kWaitMs));
            EXPECT_EQ(copy->exitCode(), 0);
        }
    }
    ASSERT_NE(first, nullptr);
    for (int i = 1; i < kCopies; ++i)
        EXPECT_EQ(nextLine(*first), QStringLiteral("activated"));
}

// Starting copies take turns on a lock file next to the guard name; a copy that looked while
// another was still setting up could become a second first. The test holds the turn the way
// a start in the middle of its setup does (processes started together rarely hit that gap).
TEST_F(GuardTest, StartWaitsWhileAnotherStartIsSettingUp)
{
    const QString program = copyProbe(QStringLiteral("guardprobe"));
    QString guardPath;
    QProcess& earlier = startFirst(program, {}, &guardPath);
    earlier.kill();
    ASSERT_TRUE(earlier.waitForFinished(kWaitMs));

    QLockFile turn(QDir(QDir::tempPath()).filePath(QFileInfo(guardPath).fileName() + u".lock"));
    ASSERT_TRUE(turn.tryLock(0));
    QProcess& waiting = start(program);
    EXPECT_FALSE(waiting.waitForReadyRead(1500)) << "it did not wait for its turn";
    turn.unlock();
    EXPECT_TRUE(nextLine(waiting).startsWith(kFirst));
}

// The window attaches itself only once it exists; a start in between must not be lost.
TEST_F(GuardTest, RequestBeforeAnythingIsConnectedIsDeliveredLater)
{
    const QString program = copyProbe(QStringLiteral("guardprobe"));
    const QString attachNow = m_dir.filePath(QStringLiteral("attach"));
    QProcess& first = startFirst(program, {QStringLiteral("late"), attachNow});
    expectSecond(program);
    touch(attachNow);
    EXPECT_EQ(nextLine(first), QStringLiteral("activated"));
}

}  // namespace
