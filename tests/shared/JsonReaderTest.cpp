// The JSON reader under the records, the display and MemberJsonText, on texts that a peer
// can shape at will.
#include "JsonDTO.h"
#include "OrderedJson.h"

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

// The ordered document the command line prints a terminal's data from.
TEST(OrderedJsonReader, KeepsTheWrittenOrderAndRefusesWhatIsNotJson)
{
    const std::optional<nlohmann::ordered_json> doc = readOrderedJson(R"({"z":1.5,"a":[true,null],"z":"last","m":{}})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->dump(), R"({"z":"last","a":[true,null],"m":{}})");
    EXPECT_EQ(readOrderedJson("[0.25]")->dump(), "[0.25]");
    for (const char* notJson : {"", "{", "{\"a\":1} x", "nul", "{'a':1}"})
        EXPECT_FALSE(readOrderedJson(notJson).has_value()) << notJson;
    EXPECT_FALSE(readOrderedJson(std::string(100000, '[') + std::string(100000, ']')).has_value());
}

// The library's own ordered reader walks the keys before each new one: a terminal answering
// a few hundred thousand keys held the command line for minutes (a 64 MB answer, hours). The
// test's time limit catches the old behaviour.
TEST(OrderedJsonReader, ObjectOfManyKeysIsReadInOnePass)
{
    constexpr int kKeys = 300000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k0\":\"again\"}";
    const std::optional<nlohmann::ordered_json> doc = readOrderedJson(text);
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->size(), std::size_t(kKeys));
    EXPECT_EQ(doc->begin().key(), "k0");
    EXPECT_EQ(doc->at("k0"), "again");
    EXPECT_EQ(doc->at("k299999"), 299999);
}

}  // namespace
