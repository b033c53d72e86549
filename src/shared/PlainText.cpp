/*
 * Turns text into one line of output by escaping C0 and C1 control characters and the Unicode line
 * and paragraph separators; text without any of them is returned as it is.
 */
#include "PlainText.h"

QString singleLine(const QString& text)
{
    const auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; };
    bool clean = true;
    for (QChar c : text)
        if (isControl(c.unicode())) {
            clean = false;
            break;
        }
    // The first pass found nothing to escape, so the common case builds no new string.
    if (clean)
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!isControl(u))
            out += c;
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u <= 0xFF)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}
