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

    TForm1 window;
    QObject::connect(&guard, &FirstHinstance::activationRequested, &window, [&window] {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.show();
    return app.exec();
}
