/*
 * Checks the error catalogue that the driver's log lines draw on. errorText maps a code to its
 * sentence, comparing exactly and case-sensitively, and gives Unknown for anything it does not
 * hold. errorCodes lists the client's codes -1 to -4 first and holds the terminal's LAN_EXP codes
 * in ascending order. Apart from three shared sentences, every code has a sentence of its own.
 */
#include "ErrorCatalogue.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSet>

#include <ostream>
#include <utility>
#include <vector>

namespace {

struct TextCase
{
    const char* code;
    const char16_t* text;
};

// Prints only the code, so a failing case names the code it looked up.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << '"' << c.code << '"';
}

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, GivesTheSentenceOfTheCode)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(errorText(QString::fromLatin1(c.code)), QString::fromUtf16(c.text));
}

// The empty code is a lookup of its own (No errors), and -4 maps to an empty sentence, which the
// driver's -4 log lines show as a trailing space.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorTextTest, ::testing::Values(
    TextCase{"", u"No errors"},
    TextCase{"-1", u"Connect error"},
    TextCase{"-2", u"Device not supported"},
    TextCase{"-4", u""},
    TextCase{"LAN_SUS-0", u"Interface called successfully, msg will change according to different Interfaces"},
    TextCase{"LAN_EXP-1001", u"Password error, please check its validity"},
    TextCase{"LAN_EXP-2098", u"Written-in data is too large"},
    TextCase{"LAN_EXP-2099", u"Please input the callbackUrl address in correct format"},
    TextCase{"LAN_EXP-9000", u"When in WO mode, this Interface is not allowed to call"},
    // Not in the catalogue: the comparison is exact and the gaps between ranges stay gaps.
    TextCase{"LAN_EXP-9999", u"Unknown"},
    TextCase{"lan_exp-1001", u"Unknown"},
    TextCase{"LAN_EXP1001", u"Unknown"},
    TextCase{" LAN_EXP-1001", u"Unknown"},
    TextCase{"LAN_EXP-2100", u"Unknown"},
    TextCase{"LAN_SUS-1", u"Unknown"},
    TextCase{"-5", u"Unknown"}));

TEST(ErrorCatalogueTest, CommandNotDescribedStartsWithCyrillicEs)
{
    const QString text = errorText(QStringLiteral("-3"));
    ASSERT_FALSE(text.isEmpty());
    // U+0421 is Cyrillic, not Latin C, so a search for the Latin word Command would miss this
    // sentence.
    EXPECT_EQ(text.at(0).unicode(), 0x0421);
    EXPECT_EQ(text.mid(1), QStringLiteral("ommand not described"));
}

TEST(ErrorCatalogueTest, HoldsExactlyTheTerminalCodesOfTheListedRanges)
{
    // Inclusive ranges, with single codes written as {n, n}; expanded, they give the 390 codes
    // asserted below.
    const std::vector<std::pair<int, int>> ranges = {
        {1000, 1006}, {2001, 2009}, {2013, 2099}, {2101, 2119}, {2125, 2127}, {2129, 2131},
        {2133, 2162}, {2164, 2201}, {2204, 2241}, {2244, 2251}, {2254, 2303}, {3001, 3027},
        {3029, 3043}, {4002, 4002}, {4005, 4022}, {4024, 4039}, {4043, 4043}, {5007, 5007},
        {5013, 5018}, {8006, 8007}, {8010, 8019}, {9000, 9000}};
    QStringList expected;
    for (const auto& [first, last] : ranges)
        for (int n = first; n <= last; ++n)
            expected << QStringLiteral("LAN_EXP-%1").arg(n);
    ASSERT_EQ(expected.size(), 390);

    const QStringList codes = errorCodes();
    QStringList terminalCodes;
    QStringList otherCodes;
    for (const QString& code : codes)
        (code.startsWith(QLatin1String("LAN_EXP-")) ? terminalCodes : otherCodes) << code;

    EXPECT_EQ(terminalCodes, expected);  // ascending, none missing, none extra
    EXPECT_EQ(otherCodes, (QStringList{QStringLiteral("-1"), QStringLiteral("-2"), QStringLiteral("-3"),
                                       QStringLiteral("-4"), QStringLiteral("LAN_SUS-0")}));
    EXPECT_EQ(codes.mid(0, 4), otherCodes.mid(0, 4));  // the client's own codes lead
}

TEST(ErrorCatalogueTest, EveryCodeHasASentenceOfItsOwnExceptTheSharedOnes)
{
    QMap<QString, QStringList> codesByText;
    // Groups codes by sentence to find any sentence used by more than one code.
    for (const QString& code : errorCodes())
        codesByText[errorText(code)] << code;

    QMap<QString, QStringList> shared;
    for (auto it = codesByText.cbegin(); it != codesByText.cend(); ++it)
        if (it.value().size() > 1)
            shared.insert(it.key(), it.value());

    const QMap<QString, QStringList> expected = {
        {QStringLiteral("Illegal type parameter"),
         {QStringLiteral("LAN_EXP-2065"), QStringLiteral("LAN_EXP-2213")}},
        {QStringLiteral("Illegal password parameter"),
         {QStringLiteral("LAN_EXP-2083"), QStringLiteral("LAN_EXP-3041")}},
        {QStringLiteral("timezone parameter anomaly"),
         {QStringLiteral("LAN_EXP-2187"), QStringLiteral("LAN_EXP-2201")}},
    };
    EXPECT_EQ(shared, expected);
    // No code may share the fallback sentence for unknown codes or the sentence of the empty code,
    // or a log line could not tell them apart.
    EXPECT_FALSE(codesByText.contains(QStringLiteral("Unknown")));
    EXPECT_FALSE(codesByText.contains(QStringLiteral("No errors")));
}

}  // namespace
