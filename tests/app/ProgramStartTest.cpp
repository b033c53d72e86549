// The program itself started twice: the second start ends at once with status 0 and leaves
// the running window alone.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

TEST(ProgramStart, SecondStartEndsAndTheFirstWindowRunsOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name of its own, so that no other run of this test and no user's window counts.
    const QString program = dir.filePath(QStringLiteral("vlfaceconfig-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VLFACECONFIG_PROGRAM), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    // The window exists once it has created its settings folder.
    const QString settings = dir.filePath(QStringLiteral("data/VlFaceConfig"));
    for (int i = 0; i < 300 && !QDir(settings).exists(); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QDir(settings).exists());

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(5000);
}
