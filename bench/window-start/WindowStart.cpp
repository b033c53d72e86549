// The program's start-up up to the main window being on screen, as src/app/main.cpp does it,
// with the window's settings kept in a folder given on the command line so that the user's
// own are never read or written. Prints the resident memory once the window is shown and
// leaves at once: the timing is about start-up, not about closing.
//
//   vlface-bench-window-start <settings folder> [--close]
//
// --close leaves the normal way instead (the window saves its settings), so that a first run
// can leave the folder as a user's start finds it.
#include "Application.h"
#include "FirstHinstance.h"
#include "FirstShown.h"
#include "MainWindow.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("VorlaneFaceConfig"));
    app.setOrganizationName(QStringLiteral("Vorlane"));
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vlface-bench-window-start <settings folder> [--close]\n");
        return 2;
    }
    const QDir folder(args[1]);
    const bool close = args.contains(QStringLiteral("--close"));

    // A heap guard, so that it can stop listening before the quick exit below.
    auto guard = std::make_unique<FirstHinstance>();
    if (guard->CheckFirstInstance())
        return 0;

    TForm1Options options;
    options.appDataFolder = folder.filePath(QStringLiteral("appdata"));
    options.preferencesFile = folder.filePath(QStringLiteral("preferences.ini"));
    options.serverPort = 0;  // a busy callback port must not change the figure
    TForm1 window(options);
    QObject::connect(guard.get(), &FirstHinstance::activationRequested, &window, [&window] {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.show();
    firstshown::ExposeWatch watch(window, [&] {
        if (close) {
            QCoreApplication::quit();
            return;
        }
        guard.reset();  // removes its socket; nothing else outlives the process
        std::_Exit(0);
    });
    return app.exec();
}
