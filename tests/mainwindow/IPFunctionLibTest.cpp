// The address check of the add-by-address dialog.

#include "IPFunctionLib.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One address example, with its name for the test's title, the text to check and whether it must
// be judged bad.
struct AddressCase {
    const char* name;
    const char* text;
    bool bad;
};

// Printing only the name keeps gtest's output readable when a case fails.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class IsBadIpAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(IsBadIpAddressTest, JudgesTheText)
{
    EXPECT_EQ(IsBadIpAddress(QString::fromUtf8(GetParam().text)), GetParam().bad) << GetParam().text;
}

// The cases accept "0", "00" and "000" as zero groups but reject a leading zero before other
// digits. A zero first group is rejected. A last group may be longer than three digits while it
// stays within 255, as "0000" shows, but an inner four-digit group is rejected.
INSTANTIATE_TEST_SUITE_P(
    Examples, IsBadIpAddressTest,
    ::testing::Values(AddressCase{"Plain", "10.0.0.150", false}, AddressCase{"ZeroGroupsWritten00", "10.00.0.1", false},
                      AddressCase{"ZeroGroupsWritten000", "1.000.0.0", false}, AddressCase{"Largest", "255.255.255.255", false},
                      AddressCase{"FirstLeadingZero", "010.0.0.1", true}, AddressCase{"InnerLeadingZero", "10.01.0.1", true},
                      AddressCase{"FirstZero", "0.1.2.3", true}, AddressCase{"AllZero", "0.0.0.0", true},
                      AddressCase{"LastAbove255", "1.2.3.256", true}, AddressCase{"FirstAbove255", "256.1.1.1", true},
                      AddressCase{"EndsWithDot", "1.2.3.", true}, AddressCase{"EmptyGroup", "1..2.3", true},
                      AddressCase{"FiveGroups", "1.2.3.4.5", true}, AddressCase{"Empty", "", true},
                      AddressCase{"WithPort", "10.0.0.5:8090", true}, AddressCase{"StartsWithDot", ".1.2.3", true},
                      AddressCase{"ThreeGroups", "1.2.3", true}, AddressCase{"Letters", "1.2.3.a", true},
                      AddressCase{"Blank", "1.2.3.4 ", true}, AddressCase{"LongLastGroupInRange", "1.2.3.0000", false},
                      AddressCase{"LongLastGroupAbove255", "1.2.3.99999999999999999999", true},
                      AddressCase{"FourDigitInnerGroup", "1.2000.3.4", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
