// The analysis log and the window's error edge name a failure by its kind: each of the
// program's error types says its own, whatever else went wrong is named generically.
#include "Conf.h"
#include "DbConnection.h"
#include "ServerCfg.h"
#include "SharedTypes.h"
#include "VlError.h"
#include "WNetworkService.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace {

// One row of the table: a label, a call that throws, and the kind and message text expected from
// what it throws.
struct KindCase {
    const char* name;
    std::function<void()> raise;
    const char* kind;
    // Compared against what() after UTF-8 decoding, so it must be written exactly as the thrown
    // message reads.
    const char* text;
};
// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ErrorKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKindTest, NamesTheKindAndKeepsTheText)
{
    try {
        GetParam().raise();
        // Reached only if raise returns without throwing.
        FAIL() << "nothing was thrown";
    } catch (const std::exception& e) {
        // Per the table, std::bad_alloc is named EOutOfMemory and an unlisted std::exception
        // plainly Exception.
        EXPECT_EQ(errorKind(e), QString::fromLatin1(GetParam().kind));
        EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(GetParam().text));
        // The program's own error types also carry text(), which must equal the same message.
        if (const auto* own = dynamic_cast<const EVlError*>(&e))
            EXPECT_EQ(own->text(), QString::fromUtf8(GetParam().text));
    }
}

// A non-ASCII message checks that such text survives what() and text() unchanged.
const QString cyrillic = QStringLiteral("Ошибка входа пользователя 'sa'");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, ErrorKindTest, ::testing::Values(
    KindCase{"Database", [] { throw EDatabaseError(cyrillic); }, "EDatabaseError", "Ошибка входа пользователя 'sa'"},
    KindCase{"Convert", [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); }, "EConvertError", "'x' is not a valid integer value"},
    KindCase{"SettingsWrite", [] { throw ESettingsWriteError(QStringLiteral("disk full")); }, "ESettingsWriteError", "disk full"},
    KindCase{"XmlDoc", [] { throw EXMLDocError(QStringLiteral("root is not config")); }, "EXMLDocError", "root is not config"},
    KindCase{"Soap", [] { throw serverlink::ESoapError(QStringLiteral("https://127.0.0.1:9/: refused")); }, "ESoapError", "https://127.0.0.1:9/: refused"},
    KindCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "EOutOfMemory", "std::bad_alloc"},
    KindCase{"AnyOther", [] { throw std::runtime_error("boom"); }, "Exception", "boom"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
