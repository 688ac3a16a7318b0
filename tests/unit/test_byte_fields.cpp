// The shared readers and writers of record fields: numbers in a stated byte order, text
// in fixed-width fields and dotted IPv4 addresses. Expected bytes are written out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "FixedText.h"
#include "Ipv4Text.h"

namespace {

// The last byte has its top bit set, so the reads of the top byte below also show that bytes are
// taken as unsigned and not sign-extended.
const uint8_t kBytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};

// Little-endian reads put the byte at the pointer lowest: {01,02} gives 0x0201. The big-endian
// read from kBytes + 6 takes {07,F8} as 0x07F8. ReadLeN with width 3 stops after three bytes, so
// 0x04 is not included.
TEST(ByteOrderTest, ReadsLittleAndBigEndianFromTheFirstByte) {
    EXPECT_EQ(ReadLe16(kBytes), 0x0201u);
    EXPECT_EQ(ReadLe32(kBytes), 0x04030201u);
    EXPECT_EQ(ReadLe64(kBytes), 0xF807060504030201ull);
    EXPECT_EQ(ReadBe16(kBytes + 6), 0x07F8u);
    EXPECT_EQ(ReadBe32(kBytes), 0x01020304u);
    EXPECT_EQ(ReadLeN(kBytes, 3), 0x030201u);
    EXPECT_EQ(ReadLeN(kBytes + 7, 1), 0xF8u);
}

// Each field is filled with 0xAA first, so a writer that spilled past its width would change a
// guard byte. WriteLeN with width 2 keeps only EE FF of 0xC0FFEE and drops the 0xC0.
TEST(ByteOrderTest, WritersLayTheLowByteFirstAndTouchNothingElse) {
    uint8_t field[10];
    std::memset(field, 0xAA, sizeof(field));
    WriteLe16(field + 1, 0x1234);
    WriteLe32(field + 3, 0xDEADBEEF);
    WriteLeN(field + 7, 0x0000000000C0FFEEull, 2);
    const uint8_t expected[10] = {0xAA, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xEE, 0xFF, 0xAA};
    EXPECT_EQ(0, std::memcmp(field, expected, sizeof(field)));

    uint8_t big[6];
    std::memset(big, 0xAA, sizeof(big));
    WriteBe32(big + 1, 0x0A0B0C0D);
    const uint8_t expectedBig[6] = {0xAA, 0x0A, 0x0B, 0x0C, 0x0D, 0xAA};
    EXPECT_EQ(0, std::memcmp(big, expectedBig, sizeof(big)));

    uint8_t wide[8] = {};
    WriteLe64(wide, 0x0102030405060708ull);
    const uint8_t expectedWide[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(wide, expectedWide, sizeof(wide)));

    // The appenders grow the vector behind the byte already in it. The 32-bit 7 takes four bytes,
    // 07 00 00 00.
    std::vector<uint8_t> message = {0x99};
    AppendLe16(message, 0xABCD);
    AppendLe32(message, 7);
    EXPECT_EQ(message, (std::vector<uint8_t>{0x99, 0xCD, 0xAB, 0x07, 0x00, 0x00, 0x00}));
}

TEST(ByteReaderTest, ReadsInsideTheSpanAndNothingPastIt) {
    // Exactly six bytes, so a read past them would be seen by the address sanitizer.
    std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    ByteReader reader(bytes);
    struct Case {
        size_t at;
        size_t width;
        bool inside;
    };
    // Holds(at, width) is true only when at + width fits in the six bytes. {3,4} needs byte 6, so
    // it is refused. An empty span at the very end, {6,0}, counts as inside, but {7,0} starts past
    // the end.
    const Case cases[] = {{0, 4, true}, {2, 4, true},  {3, 4, false}, {6, 1, false},
                          {5, 1, true}, {0, 8, false}, {7, 0, false}, {6, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + " width " + std::to_string(c.width));
        EXPECT_EQ(reader.Holds(c.at, c.width), c.inside);
    }
    // Bytes 2 to 5 are 30 40 50 60, read low byte first as 0x60504030.
    EXPECT_EQ(reader.Le32(2), 0x60504030u);
    EXPECT_FALSE(reader.Le32(3).has_value());
    EXPECT_EQ(reader.Le16(4), 0x6050u);
    EXPECT_FALSE(reader.Le64(0).has_value());
    EXPECT_EQ(reader.Be32(0), 0x10203040u);
    EXPECT_EQ(reader.U8(5), 0x60u);
    EXPECT_FALSE(reader.U8(6).has_value());
    // Bytes returns a pointer into the vector's own storage. 1 + 6 = 7 is more than the six bytes,
    // so that call gives nullptr.
    EXPECT_EQ(reader.Bytes(1, 5), bytes.data() + 1);
    EXPECT_EQ(reader.Bytes(1, 6), nullptr);
    // With SIZE_MAX as the start, at + width wraps around, and the read must still be refused.
    EXPECT_FALSE(reader.Le16(SIZE_MAX).has_value());
}

// Text runs up to the first zero or to the width, whichever comes first. From field + 2 the first
// byte is the zero, so the text is empty.
TEST(FixedTextTest, ReadStopsAtTheFirstZeroOrTheWidth) {
    const uint8_t field[6] = {'a', 'b', 0, 'c', 'd', 'e'};
    EXPECT_EQ(ReadFixedText(field, 6), "ab");
    EXPECT_EQ(ReadFixedText(field + 3, 3), "cde");  // a full field has no zero
    EXPECT_EQ(ReadFixedText(field + 2, 4), "");
}

TEST(FixedTextTest, WriteCutsToTheWidthAndPadsWithZeros) {
    struct Case {
        const char* text;
        std::vector<uint8_t> expected;  // five-byte field between two guard bytes
    };
    const Case cases[] = {
        {"ab", {0xEE, 'a', 'b', 0, 0, 0, 0xEE}},
        {"abcde", {0xEE, 'a', 'b', 'c', 'd', 'e', 0xEE}},
        {"abcdefgh", {0xEE, 'a', 'b', 'c', 'd', 'e', 0xEE}},
        {"", {0xEE, 0, 0, 0, 0, 0, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> field(7, 0xEE);
        // The five field bytes start as 'x' between 0xEE guards, so any byte left unpadded, and
        // any write past the width, shows in the comparison.
        std::memset(field.data() + 1, 'x', 5);
        WriteFixedText(field.data() + 1, 5, c.text);
        EXPECT_EQ(field, c.expected);
    }
}

TEST(Ipv4TextTest, ParsesOnlyFourPlainDecimalNumbers) {
    struct Case {
        const char* text;
        bool valid;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"10.0.100.9", true, {10, 0, 100, 9}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4.", false, {}},
        {".1.2.3", false, {}},
        {"1..2.3", false, {}},
        {"01.2.3.4", false, {}},
        {"1.2.3.04", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1.2.3.a", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The output starts as 0xAA so that a failed parse can be shown to write none of the four
        // bytes.
        uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(ParseIpv4Text(c.text, bytes), c.valid);
        const uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(0, std::memcmp(bytes, c.valid ? c.bytes : untouched, 4));
    }
}

TEST(Ipv4TextTest, FormatsFourBytesInNetworkOrder) {
    // The bytes print in array order, first byte first.
    const uint8_t address[4] = {172, 16, 0, 255};
    EXPECT_EQ(FormatIpv4Text(address), "172.16.0.255");
}

}  // namespace
