#pragma once

#include <QString>
#include <QStringList>

// The vocabulary of result codes: the client's own codes ("-1" to "-4"), the success code
// "LAN_SUS-0" and the terminal's refusal codes "LAN_EXP-dddd", each with its sentence.

// Text for a code: "" gives "No errors"; a catalogue code its sentence (exact comparison,
// letter case included); anything else "Unknown".
QString errorText(const QString& code);

// Every code of the catalogue, in ascending order of the terminal codes after the client's own.
QStringList errorCodes();
