/*
 * Checks base64Lines, which encodes bytes as base64 in 76-character lines, ends each full line
 * with CRLF and puts no break after a short last line. Also checks base64Lenient, which decodes
 * while skipping every character outside the base64 alphabet, so the broken lines and quotes
 * decode cleanly.
 */
#include "Base64Lines.h"

#include <QStringList>

#include <gtest/gtest.h>

TEST(Base64Lines, BreaksAfterEvery76Characters)
{
    EXPECT_EQ(base64Lines(QByteArray()), QString());
    EXPECT_EQ(base64Lines(QByteArray("ab")), QStringLiteral("YWI="));
    // 57 bytes make exactly one full line, which ends with its break like every full line.
    const QString one = base64Lines(QByteArray(57, 'x'));
    // 57 bytes encode to 57 / 3 × 4 = 76 characters, plus the two-character break.
    EXPECT_EQ(one.size(), 78);
    EXPECT_TRUE(one.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(base64Lines(QByteArray(114, 'x')).count(QStringLiteral("\r\n")), 2);
    // 58 bytes spill into a second line.
    const QString two = base64Lines(QByteArray(58, 'x'));
    // 58 bytes need 20 groups of four, 80 characters: 76, the break, then the last 4.
    ASSERT_EQ(two.size(), 76 + 2 + 4);
    EXPECT_EQ(two.mid(76, 2), QStringLiteral("\r\n"));
    const QStringList lines = base64Lines(QByteArray(1000, '\xff')).split(QStringLiteral("\r\n"));
    EXPECT_NE(lines.last().size(), 76);
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76);
}

TEST(Base64Lines, LenientDecodeSkipsEverythingOutsideTheAlphabet)
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i * 7));
    EXPECT_EQ(base64Lenient(base64Lines(bytes)), bytes);
    EXPECT_EQ(base64Lenient(QStringLiteral("\"AQID\"")), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(base64Lenient(QString()), QByteArray());
}
