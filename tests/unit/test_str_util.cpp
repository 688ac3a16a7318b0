/*
 * Tests the string helpers: token copying in a std::string form and a C buffer form, both driven
 * by one parameter table, then whitespace skipping, decimal range checks, case-insensitive
 * equality, decimal parsing with saturation, and hex text in both directions. Each table row feeds
 * one call, and the failure message names the row, so a broken case can be traced to its inputs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "CStrUtil.h"

namespace {

// One row of the token table: the source text, the delimiter set, the buffer capacity counting the
// terminator, and the text both forms must produce. The name becomes the test's suffix.
struct TokenCase {
    const char* name;
    std::string src;
    const char* delims;
    size_t capacity;
    std::string expected;
};

// Lets gtest print a failing parameter by its row name instead of dumping the struct's bytes.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class GetTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(GetTokenTest, BothFormsAgree) {
    const TokenCase& c = GetParam();
    EXPECT_EQ(CStrUtil::GetToken(c.src, c.delims, c.capacity), c.expected);

    // The C form must terminate the copy and leave the rest of the buffer alone.
    char buffer[300];
    // Fills the buffer with a marker so any byte written at or beyond capacity shows up. 300 bytes
    // is more than the largest capacity in the table, which is 128.
    memset(buffer, '@', sizeof(buffer));
    size_t length = CStrUtil::GetToken(buffer, c.src.c_str(), c.delims, c.capacity);
    // The C form returns the copied length, which must equal the string form's length. For
    // example, CutToCapacityMinusOne returns 3 with capacity 4.
    EXPECT_EQ(length, c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);
    // Every byte from capacity onward must still hold the marker, so the terminator lands at index
    // capacity - 1 at the latest. With capacity 1, only buffer[0] may change.
    for (size_t i = c.capacity; i < sizeof(buffer); i++) {
        ASSERT_EQ(buffer[i], '@') << "written past capacity at " << i;
    }
}

// The rows cover skipping leading white space, empty and delimiter-first input, and an empty
// delimiter set that copies everything. They also cover truncation: "abcdef" with capacity 4 keeps
// 3 characters plus the terminator, and 200 'v's with capacity 128 keep 127.
INSTANTIATE_TEST_SUITE_P(
    Table, GetTokenTest,
    testing::Values(TokenCase{"KeyName", "HTTPPort=81", " =", 128, "HTTPPort"},
                    TokenCase{"KeyNameBeforeBlank", "name value", " =", 128, "name"},
                    TokenCase{"LeadingWhiteSpaceSkipped", " \t\r\nname=1", " =", 128, "name"},
                    TokenCase{"Empty", "", " =", 128, ""},
                    TokenCase{"AllWhiteSpace", " \t\r\n\v\f", " =", 128, ""},
                    TokenCase{"DelimiterFirst", "=value", " =", 128, ""},
                    TokenCase{"ValueKeepsTrailingBlanks", "on and off  \r\n", "\r\n", 128, "on and off  "},
                    TokenCase{"NoDelimiterRunsToEnd", "a b=c", "", 128, "a b=c"},
                    TokenCase{"CutToCapacityMinusOne", "abcdef", "=", 4, "abc"},
                    TokenCase{"ExactFit", "abc", "=", 4, "abc"}, TokenCase{"CapacityOne", "abc", "=", 1, ""},
                    TokenCase{"LongValueCutTo127", std::string(200, 'v'), "\r\n", 128,
                              std::string(127, 'v')}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// Capacity 0 leaves no room even for a terminator, so the buffer keeps its 'x' and both forms
// yield nothing.
TEST(GetTokenEdge, ZeroCapacityWritesNothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(CStrUtil::GetToken(buffer, "abc", "=", 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(CStrUtil::GetToken("abc", "=", 0), "");
}

// A null source still writes the terminator when there is room, so the caller gets an empty string
// rather than stale bytes.
TEST(GetTokenEdge, NullSourceGivesEmptyText) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(CStrUtil::GetToken(buffer, nullptr, "=", sizeof(buffer)), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

// The result points into the argument itself, six characters in past the six kinds of blank. Text
// with no non-blank character, and null, both yield null rather than a pointer to the terminator.
TEST(SkipWhiteSpace, FindsFirstNonBlankOrNull) {
    const char* text = " \t\r\n\v\fvalue ";
    EXPECT_EQ(CStrUtil::SkipWhiteSpace(text), text + 6);
    const char* plain = "x";
    EXPECT_EQ(CStrUtil::SkipWhiteSpace(plain), plain);
    EXPECT_EQ(CStrUtil::SkipWhiteSpace(""), nullptr);
    EXPECT_EQ(CStrUtil::SkipWhiteSpace(" \t\r\n\v\f"), nullptr);
    EXPECT_EQ(CStrUtil::SkipWhiteSpace(nullptr), nullptr);
}

// Text, inclusive bounds, and whether IsNumberInRange accepts the text.
struct RangeCase {
    const char* text;
    long min;
    long max;
    bool expected;
};

// Only plain decimal digits pass: signs, blanks, dots and letters fail, while leading zeros are
// fine ("00080" is 80). Empty text counts as 0, so it passes only when 0 is in range. One past
// LONG_MAX fails instead of wrapping, and min above max accepts nothing.
TEST(IsNumberInRange, Table) {
    const RangeCase cases[] = {
        {"81", 1, 65535, true},
        {"1", 1, 65535, true},
        {"65535", 1, 65535, true},
        {"65536", 1, 65535, false},
        {"0", 1, 65535, false},
        {"00080", 1, 65535, true},  // leading zeros are still digits
        {"", 1, 65535, false},      // empty reads as 0
        {"", 0, 255, true},
        {"255", 0, 255, true},
        {"256", 0, 255, false},
        {"7", 0, 5, false},  // single digit above a small max
        {"5", 0, 5, true},
        {"-1", 0, 255, false},
        {"+1", 0, 255, false},
        {" 1", 0, 255, false},
        {"1 ", 0, 255, false},
        {"1a", 0, 255, false},
        {"1.0", 0, 255, false},
        {"9223372036854775807", 0, LONG_MAX, true},
        {"9223372036854775808", 0, LONG_MAX, false},
        {"99999999999999999999999999", 0, LONG_MAX, false},
        {"5", 6, 3, false},     // empty range
        {"0", -10, -1, false},  // digits never give a negative value
        {"0", -5, 5, true},
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(CStrUtil::IsNumberInRange(c.text, c.min, c.max), c.expected)
            << "\"" << c.text << "\" in [" << c.min << "," << c.max << "]";
    }
}

// Only letter case is ignored. "[" and "{" differ by the same bit as "A" and "a", yet must not
// match, nor may "@" and "`". Each row is checked in both argument orders.
TEST(EqualsNoCase, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"GENERAL", "general", true},
        {"HTTPPort", "httpport", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"abc", "abd", false},
        {"[", "{", false},
        {"@", "`", false},
        {"SNMP] ", "SNMP", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStrUtil::EqualsNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CStrUtil::EqualsNoCase(c.b, c.a), c.expected) << c.b << " vs " << c.a;
    }
}

// DecimalValue skips leading white space, takes one optional sign and stops at the first
// non-digit. No digits gives 0, a hex prefix stops at the "x", and overflow saturates to LONG_MAX
// or LONG_MIN.
TEST(DecimalValue, Table) {
    struct Case {
        const char* text;
        long expected;
    };
    const Case cases[] = {
        {"8080 ", 8080},
        {"81", 81},
        {" \t\n-42x", -42},
        {"+7", 7},
        {"12abc34", 12},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"YES", 0},
        {"0x10", 0},
        {"007", 7},
        {"9223372036854775807", LONG_MAX},
        {"-9223372036854775808", LONG_MIN},
        {"9223372036854775808", LONG_MAX},
        {"99999999999999999999999999", LONG_MAX},
        {"-99999999999999999999999999", LONG_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStrUtil::DecimalValue(c.text), c.expected) << "\"" << c.text << "\"";
    }
}

// HexText writes two lowercase digits per byte, and a length of 0 gives empty text. ParseHex
// accepts either case but needs an even count of hex digits only.
TEST(StrUtil, HexTextAndParseHex) {
    const uint8_t bytes[] = {0x00, 0x5E, 0xA0, 0xFF};
    EXPECT_EQ(CStrUtil::HexText(bytes, sizeof(bytes)), "005ea0ff");
    EXPECT_EQ(CStrUtil::HexText(bytes, 0), "");
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"005eA0Ff", true, {0x00, 0x5E, 0xA0, 0xFF}},
        {"", true, {}},
        {"abc", false, {}},   // odd length
        {"0g", false, {}},    // not a digit
        {"12 3", false, {}},  // blanks are not digits
        {"-1", false, {}},
    };
    for (const Case& c : cases) {
        // The output is seeded with a stale byte to show that ParseHex replaces it on success and
        // leaves it empty on failure.
        std::vector<uint8_t> parsed = {9};
        EXPECT_EQ(CStrUtil::ParseHex(c.text, parsed), c.ok) << c.text;
        EXPECT_EQ(parsed, c.bytes) << c.text;
    }
}

}  // namespace
