/*
 * Implements the two TDialogs answerers. The unattended one counts error boxes and prints them to
 * standard error. The Qt one shows modal boxes, an input dialog and file dialogs parented to
 * m_parent. Each Qt call builds its dialog on the stack, runs it with exec, and maps the result
 * onto the return rules of the interface.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>

void TUnattendedDialogs::ErrorMessage(const QString& text)
{
    // A driving program can read this count afterwards to learn how many error boxes would have
    // appeared.
    ++errors;
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
}

void TQtDialogs::ErrorMessage(const QString& text)
{
    // A message may break its lines with a bare carriage return, which the box would not show.
    QString shown = text;
    // CR LF is replaced first, so a Windows line end becomes one LF instead of two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), shown, QMessageBox::Ok, m_parent);
    box.exec();
}

bool TQtDialogs::ConfirmMessage(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    // Yes is the default button, so Enter confirms.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::QueryText(const QString& caption, const QString& prompt, const QString& initial, QString& value)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    // The initial text is cut to 255 characters to match the length limit set on the edit below.
    dialog.setTextValue(initial.left(255));
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    // The dialog builds its line edit lazily; it exists once the text value is set.
    if (QLineEdit* edit = dialog.findChild<QLineEdit*>())
        edit->setMaxLength(255);
    if (dialog.exec() != QDialog::Accepted) {
        // On cancel, value gets the initial text back, as the interface promises.
        value = initial;
        return false;
    }
    value = dialog.textValue();
    return true;
}

QStringList TQtDialogs::OpenFiles(const QString& title, bool multiple)
{
    if (multiple)
        return QFileDialog::getOpenFileNames(m_parent, title);
    const QString file = QFileDialog::getOpenFileName(m_parent, title);
    // A cancelled single-file dialog returns an empty list rather than a list holding one empty
    // string.
    return file.isEmpty() ? QStringList() : QStringList{file};
}

QString TQtDialogs::SaveFile(const QString& title) { return QFileDialog::getSaveFileName(m_parent, title); }
