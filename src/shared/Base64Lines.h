#pragma once

#include <QByteArray>
#include <QString>

// Base64 as the terminals take it: standard alphabet, "=" padding, CR LF after every
// 76 output characters (none after the last line).
QString base64Lines(const QByteArray& bytes);

// Decodes base64 text, skipping every character outside the alphabet (line breaks,
// the quotes of a JSON string).
QByteArray base64Lenient(const QString& text);
