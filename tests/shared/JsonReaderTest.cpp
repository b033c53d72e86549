// The JSON reader under the records, the display and MemberJsonText, on texts that a peer
// can shape at will.
#include "JsonDTO.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonReader, RepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue)
{
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QStringLiteral(R"({"a":1,"b":{"c":2},"a":{"d":3},"b":4})")),
              QStringLiteral("  {\r\n"
                             "    \"a\":{\r\n"
                             "      \"d\":3\r\n"
                             "    },\r\n"
                             "    \"b\":4\r\n"
                             "  }\r\n"));
    EXPECT_EQ(TJsonDTO::MemberJsonText(QStringLiteral(R"({"data":[1],"x":{"data":0},"data":"last"})"), QStringLiteral("data")),
              QStringLiteral("\"last\""));
}

// Each key used to be looked up by walking the keys before it: an answer of a few hundred
// thousand keys (a few megabytes, well within what a terminal may send) took hours. Read
// whole, it takes a moment; the test's time limit catches the old behaviour.
TEST(JsonReader, ObjectOfManyKeysIsReadInOnePass)
{
    constexpr int kKeys = 300000;
    QString text = QStringLiteral("{");
    text.reserve(kKeys * 14);
    for (int i = 0; i < kKeys; ++i)
        text += QStringLiteral("\"k%1\":%1,").arg(i);
    text += QStringLiteral("\"data\":\"end\"}");
    EXPECT_EQ(TJsonDTO::MemberJsonText(text, QStringLiteral("data")), QStringLiteral("\"end\""));
    EXPECT_EQ(TJsonDTO::MemberJsonText(text, QStringLiteral("k299999")), QStringLiteral("299999"));
}

}  // namespace
