/*
 * Encodes bytes as Base64 cut into 76-character lines ending in CRLF, and decodes Base64 text
 * after dropping every character outside the Base64 alphabet.
 */
#include "Base64Lines.h"

QString base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    constexpr qsizetype lineLength = 76;
    QByteArray out;
    out.reserve(plain.size() + plain.size() / lineLength * 2);
    for (qsizetype pos = 0; pos < plain.size(); pos += lineLength) {
        out.append(plain.mid(pos, lineLength));
        // With 152 encoded characters both lines get CRLF; with 150 the second line of 74 ends
        // without one.
        if (pos + lineLength <= plain.size())
            out.append("\r\n");  // after every full line, the last one included
    }
    return QString::fromLatin1(out);
}

QByteArray base64Lenient(const QString& text)
{
    QByteArray filtered;
    filtered.reserve(text.size());
    // Line breaks, spaces and any other stray characters are discarded here, so wrapped input
    // decodes.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
            || u == '=')
            filtered.append(char(u));
    }
    return QByteArray::fromBase64(filtered);
}
