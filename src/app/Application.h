#pragma once

#include <QApplication>

// The program's application object: its one error edge shows any exception that escapes an
// event handler in an error box, and the program goes on.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
