#include "Application.h"
#include "FirstHinstance.h"
#include "MainWindow.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("VorlaneFaceConfig"));
    app.setOrganizationName(QStringLiteral("Vorlane"));

    FirstHinstance guard;
    if (guard.CheckFirstInstance())
        return 0;  // the running copy has been asked to come forward

    TForm1Options options;
    // Trying the analysis without SQL Server: the demo points this at an SQLite copy of the
    // access-control database (see README, "Trying it without terminals").
    options.analysisStandIn = qEnvironmentVariable("VLFACE_ANALYSIS_SQLITE");
    TForm1 window(options);
    QObject::connect(&guard, &FirstHinstance::activationRequested, &window, [&window] {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.show();
    return app.exec();
}
