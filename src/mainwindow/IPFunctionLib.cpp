/*
 * Checks dotted IPv4 text in two passes. The first pass scans the characters: it accepts only
 * digits and dots, requires exactly three dots, and rejects an empty first or last group. The
 * second pass splits the text into groups and checks each group's length, value and leading zeros.
 */
#include "IPFunctionLib.h"

#include <QList>

namespace {

// Value of a digit string, saturated above 255 so that long strings stay out of range.
int groupValue(const QString& group)
{
    // Only digits reach this point, because the scan rejected everything else. For "999" the value
    // runs 9, 99, 999, and then 256 is returned; a long group stops early instead of overflowing
    // int.
    int value = 0;
    for (const QChar c : group) {
        value = value * 10 + c.digitValue();
        if (value > 255)
            return 256;
    }
    return value;
}

bool allZeros(const QString& group)
{
    for (const QChar c : group)
        if (c != QLatin1Char('0'))
            return false;
    return true;
}

}  // namespace

bool IsBadIpAddress(const QString& text)
{
    if (text.isEmpty())
        return true;
    QList<int> dots;  // 1-based positions
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.')) {
            if (dots.size() == 3)
                return true;
            // Positions are 1-based, so dots[0] < 2 means the text starts with a dot, and dots[2]
            // == size means it ends with one.
            dots << i + 1;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return true;
        }
    }
    if (dots.size() != 3 || dots[0] < 2 || dots[2] == text.size())
        return true;

    const QStringList groups = text.split(QLatin1Char('.'));
    // The middle groups are empty only when two dots stand together, as in "1..2.3".
    if (groups[1].isEmpty() || groups[2].isEmpty())
        return true;
    for (int g = 0; g < 3; ++g)
        if (groups[g].size() > 3)
            return true;
    if (groups[0].startsWith(QLatin1Char('0')) || groupValue(groups[0]) > 255)
        return true;
    for (int g = 1; g < 4; ++g) {
        if (groupValue(groups[g]) > 255)
            return true;
        // "00" passes as all zeros, while "01" and "007" fail.
        if (groups[g].startsWith(QLatin1Char('0')) && !allZeros(groups[g]))
            return true;
    }
    return false;
}
