#pragma once

#include <QByteArray>
#include <QString>

// Base64 as the terminals take it: standard alphabet, "=" padding, CR LF after every
// 76 output characters, so the text ends with CR LF exactly when the input is a multiple of
// 57 bytes.
QString base64Lines(const QByteArray& bytes);

// Decodes base64 text, skipping every character outside the alphabet (line breaks,
// the quotes of a JSON string).
QByteArray base64Lenient(const QString& text);
