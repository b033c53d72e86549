// A stand-in for the program that runs the guard for real, so that tests can start copies of it
// as separate processes and read what each one did from its output:
//   "second"                 another copy runs (this one ends at once, exit code 0)
//   "first guarded <path>"   this copy listens on <path>; "first unguarded" when it could not
//   "activated"              a later start asked this copy to come forward (once per request)
// Modes (first argument), for a first copy: "busy <file>" blocks its thread, running no events,
// until <file> exists; "late <file>" runs events but connects to the guard only once <file>
// exists. Either way it then goes on as usual.
#include "FirstHinstance.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    FirstHinstance guard;
    if (guard.CheckFirstInstance()) {
        say(QStringLiteral("second"));
        return 0;
    }
    say(guard.IsGuarding() ? u"first guarded " + guard.ServerPath()
                           : QStringLiteral("first unguarded"));

    const QString trigger = args.value(2);
    if (mode == u"busy") {
        while (!QFileInfo::exists(trigger))
            QThread::msleep(20);
    }
    if (mode == u"late") {
        QEventLoop loop;
        QTimer poll;
        poll.callOnTimeout(&loop, [&] {
            if (QFileInfo::exists(trigger))
                loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    QObject::connect(&guard, &FirstHinstance::activationRequested, &app,
                     [] { say(QStringLiteral("activated")); });
    // A copy whose test died does not stay around for long.
    QTimer::singleShot(60000, &app, [&app] { app.exit(3); });
    return app.exec();
}
