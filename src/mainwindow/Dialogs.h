#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every modal question the windows ask goes through this interface, so that tests can
// answer with a script. The message boxes keep the platform's English captions and buttons.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    // Caption "Error", button "OK".
    virtual void ErrorMessage(const QString& text) = 0;
    // Caption "Confirm", buttons "Yes" and "No"; true for "Yes".
    virtual bool ConfirmMessage(const QString& text) = 0;
    // One edit line of at most 255 characters, "OK" and "Cancel". True and the edited text in
    // value for "OK"; value keeps the initial text otherwise.
    virtual bool QueryText(const QString& caption, const QString& prompt, const QString& initial, QString& value) = 0;
    // Files chosen in the open-file dialog (empty when cancelled).
    virtual QStringList OpenFiles(const QString& title, bool multiple) = 0;
    // The file name chosen in the save-file dialog (empty when cancelled).
    virtual QString SaveFile(const QString& title) = 0;
};

// Answers as a user who cancels everything would, for programs that drive the window with
// nobody at it (pictures of the window, benchmarks): error boxes are counted and told to
// standard error; the open-file dialog returns `filesToOpen`.
class TUnattendedDialogs : public TDialogs {
public:
    void ErrorMessage(const QString& text) override;
    bool ConfirmMessage(const QString&) override { return false; }
    bool QueryText(const QString&, const QString&, const QString& initial, QString& value) override
    {
        value = initial;
        return false;
    }
    QStringList OpenFiles(const QString&, bool) override { return filesToOpen; }
    QString SaveFile(const QString&) override { return {}; }

    QStringList filesToOpen;
    int errors = 0;
};

// The real dialogs, modal to `parent`.
class TQtDialogs : public TDialogs {
public:
    explicit TQtDialogs(QWidget* parent) : m_parent(parent) {}

    void ErrorMessage(const QString& text) override;
    bool ConfirmMessage(const QString& text) override;
    bool QueryText(const QString& caption, const QString& prompt, const QString& initial, QString& value) override;
    QStringList OpenFiles(const QString& title, bool multiple) override;
    QString SaveFile(const QString& title) override;

private:
    QWidget* m_parent;
};
