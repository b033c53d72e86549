// The baseline for the window's start-up: the smallest Qt Widgets program with a main window,
// started, shown and left exactly as the window's start-up program does it.
#include "FirstShown.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    firstshown::ExposeWatch watch(window, [] { std::_Exit(0); });
    return app.exec();
}
