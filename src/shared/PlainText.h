#pragma once

#include <QString>

// Text from a terminal, a server or the user placed in one line of plain output: control
// characters are written as escapes (\n, \r, \t, \xNN), so no text can end the line or
// start a forged one. Everything else, backslashes included, stays as it is.
QString singleLine(const QString& text);
