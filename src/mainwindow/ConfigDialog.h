#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class TDialogs;

// "Конфигурация": JSON text that the user may edit and save to a file. One dialog serves the
// whole run; the list menu empties and fills it before each showing.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(TDialogs& dialogs, QWidget* parent = nullptr);

    // Lines may end with CR LF or LF; a final line break adds no empty line.
    void setText(const QString& text);
    QString text() const;

    QPlainTextEdit* Memo1;
    QPushButton* save;

public slots:
    // Asks for a file name; writes the text there and closes, or stays open when cancelled
    // or when the file cannot be written (after saying why).
    void SaveClick();

private:
    TDialogs& m_dialogs;
};

// The bytes "Сохранить" writes: every line ended by CR LF, in the workstation's code page
// (UTF-8 on Linux, the ANSI code page on Windows), without a byte-order mark.
QByteArray configFileBytes(const QString& text);
