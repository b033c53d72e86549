// Draws the main window as the demo shows it, into a PNG file: simulated terminals on
// loopback, the list filled and refreshed, a settings folder of its own. For the README and
// for looking at the window on a machine without a display (QT_QPA_PLATFORM=offscreen).
//
//   vlface-window-shot OUT.png [FIRST] [COUNT] [groups|analysis]
//
// "analysis" draws the photo-uniqueness analysis after a run on a demo database into OUT.png
// and the review of its first match next to it (OUT-review.png).

#include "AnalysisRun.h"
#include "AnalysisWindow.h"
#include "DemoDb.h"
#include "MainWindow.h"
#include "MatchReview.h"
#include "ServerCfg.h"
#include "ServicePanels.h"
#include "SideBar.h"
#include "TerminalListModel.h"
#include "TerminalSim.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(50);
    loop.exec();
    return done();
}

int shootAnalysis(TForm1& window, const QString& output)
{
    window.terminalList()->setAllTicked(true);
    window.analysisPanel()->run->click();
    TForm3* form = window.analysisPanel()->form3();
    if (!form || !waitFor([form] { return !form->isPreparing(); }) || !form->isReady()) {
        std::fprintf(stderr, "window-shot: the analysis window did not get ready\n");
        return 1;
    }
    form->startButton->click();
    waitFor([form] { return form->run().ThreadList().isEmpty() && form->run().ThrCount() == 0; });
    if (!form->grab().save(output))
        return 1;
    form->grid->selectRow(0);
    form->reviewRow(0);
    TMatchReview* review = form->review();
    if (!review || !waitFor([review] { return review->loaded(); }))
        return 1;
    QString reviewFile = output;
    reviewFile.insert(reviewFile.lastIndexOf(QLatin1Char('.')), QStringLiteral("-review"));
    return review->grab().save(reviewFile) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString output = args.size() > 1 ? args[1] : QStringLiteral("window.png");
    const QString first = args.size() > 2 ? args[2] : QStringLiteral("127.0.0.2");
    const int count = args.size() > 3 ? args[3].toInt() : 5;
    // "groups": every group of the side bar open, the hidden ones shown, in a tall window.
    const bool allGroups = args.size() > 4 && args[4] == QLatin1String("groups");
    const bool analysis = args.size() > 4 && args[4] == QLatin1String("analysis");

    TerminalSimFarm farm;
    TerminalSim::Options simOptions;
    simOptions.address = first;
    simOptions.port = 8090;  // addresses as users type them; any free port when 8090 is taken
    QString error;
    if (!farm.start(count, simOptions, &error)) {
        farm.stop();
        simOptions.port = 0;
    }
    if (farm.terminals().empty() && !farm.start(count, simOptions, &error)) {
        std::fprintf(stderr, "window-shot: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir settings;
    TForm1Options options;
    options.appDataFolder = settings.path();
    options.preferencesFile = settings.filePath(QStringLiteral("prefs.ini"));
    options.dialogs = std::make_shared<TUnattendedDialogs>();
    options.serverPort = 0;
    if (analysis) {
        options.analysisStandIn = settings.filePath(QStringLiteral("vl-demo.db"));
        if (!writeDemoDb(options.analysisStandIn, 100, &error)) {
            std::fprintf(stderr, "window-shot: %s\n", qPrintable(error));
            return 1;
        }
        const QString config = serverConfigPathIn(settings.path());
        QDir().mkpath(QFileInfo(config).path());
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("<config><SqlServerInstance>demo</SqlServerInstance><SqlServerLogin>demo</SqlServerLogin>"
                   "<SqlServerPassword>demo</SqlServerPassword></config>");
    }
    TForm1 window(options);
    window.show();
    for (auto& t : farm.terminals()) {
        TDriverInfo info;
        info.ip = t->port() == 8090 ? t->address() : t->hostPort();
        window.terminalList()->PutTerminalRow(info);
    }
    window.terminalList()->setAllTicked(true);
    window.terminalList()->setTicked(1, false);
    window.sideBar()->group(QStringLiteral("Основные настройки терминала"))->setOpen(true);
    if (allGroups) {
        for (TCollapsibleGroup* g : window.sideBar()->groups()) {
            g->setVisible(true);
            g->setOpen(true);
        }
        window.resize(1093, 2000);
    }
    QEventLoop loop;
    QObject::connect(&window, &TForm1::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    window.InfoClick();
    loop.exec();
    window.OnDriverLog(TFdObj::FdFaceDriver, QStringLiteral("Пример строки журнала: терминал не ответил"));
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    if (analysis)
        return shootAnalysis(window, output);
    if (!window.grab().save(output)) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    window.close();
    return 0;
}
