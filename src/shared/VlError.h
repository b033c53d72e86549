#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// A failure of this program that reaches the user: its text, and the kind of failure
// ("EDatabaseError", "EConvertError", ...) as log lines and error boxes name it. Every error
// type of the program derives from it, so one error edge can show any of them.
class EVlError : public std::runtime_error {
public:
    EVlError(const char* kind, const QString& text) : std::runtime_error(text.toStdString()), m_kind(kind) {}
    QString text() const { return QString::fromUtf8(what()); }
    QString kind() const { return QString::fromLatin1(m_kind); }

private:
    const char* m_kind;
};

// The kind of any exception: the program's own name theirs; memory running out is
// "EOutOfMemory"; anything else "Exception".
QString errorKind(const std::exception& error);
