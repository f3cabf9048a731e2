/*
 * Checks the GUID helpers. MakeGuid builds the same value at compile time from text with or
 * without braces, or from numeric fields. FormatGuid and FormatGuidW write upper case with braces,
 * and ParseGuid reads both back. ParseGuid refuses any text that departs from the braced or bare
 * 8-4-4-4-12 hexadecimal layout. GUIDs order, compare and hash by value.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

constexpr GUID kPin = MakeGuid("56a86891-0ad4-11ce-b03a-0020af0ba770");
// The first three text groups map straight to Data1, Data2 and Data3.
static_assert(kPin.Data1 == 0x56a86891 && kPin.Data2 == 0x0ad4 && kPin.Data3 == 0x11ce);
// The last two groups fill the eight Data4 bytes in text order.
static_assert(kPin.Data4[0] == 0xb0 && kPin.Data4[7] == 0x70);
static_assert(MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}") == kPin);
static_assert(MakeGuid(0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70) == kPin);

TEST(Guid, FormatsUpperCaseWithBracesAndParsesBack)
{
    EXPECT_EQ(FormatGuid(kPin), "{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
    EXPECT_EQ(FormatGuidW(kPin), L"{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
    const GUID samples[] = { kPin, GUID_NULL, MakeGuid("ffffffff-ffff-ffff-ffff-ffffffffffff"),
        MakeGuid("00000001-0000-0010-8000-00aa00389b71") };
    for (const GUID& g : samples) {
        // The round trip must hold for both the narrow and the wide formatter.
        EXPECT_EQ(ParseGuid(FormatGuid(g)), g) << FormatGuid(g);
        EXPECT_EQ(ParseGuid(FormatGuidW(g)), g) << FormatGuid(g);
    }
}

TEST(Guid, ParsesWithOrWithoutBracesInAnyCase)
{
    EXPECT_EQ(ParseGuid("56a86891-0ad4-11ce-b03a-0020af0ba770"), kPin);
    EXPECT_EQ(ParseGuid("{56a86891-0AD4-11ce-B03A-0020af0ba770}"), kPin);
    EXPECT_EQ(ParseGuid(L"{56A86891-0AD4-11CE-B03A-0020AF0BA770}"), kPin);
}

TEST(Guid, RejectsMalformedText)
{
    // Most entries differ from a valid GUID in a single way, so each rule is exercised on its own.
    const char* bad[] = {
        "", "{}",
        "56a86891-0ad4-11ce-b03a-0020af0ba77", // one digit short
        "56a86891-0ad4-11ce-b03a-0020af0ba7700", // one digit long
        "{56a86891-0ad4-11ce-b03a-0020af0ba770", // missing closing brace
        "56a86891-0ad4-11ce-b03a-0020af0ba770}", // missing opening brace
        "(56a86891-0ad4-11ce-b03a-0020af0ba770)", // wrong brackets
        "56a86891+0ad4-11ce-b03a-0020af0ba770", // wrong separator
        "56a8689g-0ad4-11ce-b03a-0020af0ba770", // not hexadecimal
        "56a86891-0ad4-11ce-b03a0-020af0ba770", // separator moved
        " 56a86891-0ad4-11ce-b03a-0020af0ba770 ", // surrounding blanks
    };
    for (const char* text : bad)
        EXPECT_FALSE(ParseGuid(text).has_value()) << text;
    // A wide string whose last digit is a non-ASCII character is refused.
    EXPECT_FALSE(ParseGuid(L"{56a86891-0ad4-11ce-b03a-0020af0ba77\u00e9}").has_value());
}

TEST(Guid, ComparesAndHashesByValue)
{
    const GUID a = MakeGuid("00000000-0000-0000-0000-000000000001");
    const GUID b = MakeGuid("00000000-0000-0000-0000-000000000002");
    const GUID c = MakeGuid("00000001-0000-0000-0000-000000000000");
    // The comparisons show that Data1 outranks the final Data4 byte: c differs only in Data1, yet
    // it sorts after b.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsEqualGUID(a, MakeGuid("{00000000-0000-0000-0000-000000000001}")));
    // The duplicate a collapses, leaving three entries.
    std::unordered_set<GUID> set { a, b, c, a };
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(b), 1u);
}

} // namespace
