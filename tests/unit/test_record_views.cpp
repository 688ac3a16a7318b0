// The record headers' views and writers: a field written through a writer lands at its
// literal offset and reads back through the view; the packed event time keeps its bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZymProtocol.h"

namespace {

// Each case packs a calendar time, compares the stamp, then unpacks it and checks that all six
// fields come back. The shifts give the month four bits (27 to 30), years five (22 to 26), day
// five (17 to 21), hour five (12 to 16), and minute and second six each. The last case uses the
// largest calendar value of every field.
TEST(EventTimeTest, PacksEachCalendarFieldAtItsBits) {
    struct Case {
        zym::EventCalendarTime time;
        uint32_t stamp;
    } cases[] = {
        // 2024-06-15 13:45:30: month 6 << 27, 24 << 22, 15 << 17, 13 << 12, 45 << 6, 30.
        {{24, 6, 15, 13, 45, 30}, 0xB61EDB5Eu},
        {{0, 1, 1, 0, 0, 0}, 0x88020000u},
        {{31, 12, 31, 23, 59, 59}, 0xE7FF7EFBu},
    };
    // Every expected stamp also has bit 31 set above the month: the first case's shifted fields
    // sum to 0x361EDB5E, and 0x80000000 more gives 0xB61EDB5E.
    for (const Case& c : cases) {
        EXPECT_EQ(zym::PackEventTime(c.time), c.stamp) << std::hex << c.stamp;
        zym::EventCalendarTime back = zym::UnpackEventTime(c.stamp);
        EXPECT_EQ(back.yearsFrom2000, c.time.yearsFrom2000);
        EXPECT_EQ(back.month, c.time.month);
        EXPECT_EQ(back.day, c.time.day);
        EXPECT_EQ(back.hour, c.time.hour);
        EXPECT_EQ(back.minute, c.time.minute);
        EXPECT_EQ(back.second, c.time.second);
    }
}

TEST(RecordViewTest, EventFieldsLieAtTheirOffsets) {
    // The record starts filled with 0xEE, so any byte that no setter touches stays 0xEE and is
    // visible in the expected bytes below.
    std::vector<uint8_t> record(zym::kEventRecordSize, 0xEE);
    zym::EventWriter writer(record.data());
    writer.SetType(3);
    writer.SetCode(7);
    writer.SetParameter(9);
    writer.SetStamp(0x11223344);
    writer.SetObjectName("RS0");
    // Type, code and parameter take bytes 0 to 2. The stamp goes least significant byte first into
    // bytes 4 to 7. The name starts at byte 16 and is zero-padded through byte 31, the last of the
    // 32. Bytes 3 and 8 to 15 are left as they were.
    const std::vector<uint8_t> expected = {3,    7,    9,    0xEE, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE,
                                           0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 'R',  'S',  '0',  0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(record, expected);
    zym::EventView view(record.data());
    EXPECT_EQ(view.Type(), 3);
    EXPECT_EQ(view.Code(), 7);
    EXPECT_EQ(view.Parameter(), 9);
    EXPECT_EQ(view.Stamp(), 0x11223344u);
    EXPECT_EQ(view.ObjectName(), "RS0");
}

TEST(RecordViewTest, RaidSetVolumeNumbersSkipTheFreeSegmentsAndStopAtTheEnclosures) {
    // Zero-filled so that each written value, index plus one (1 to 128), differs from an untouched
    // byte.
    std::vector<uint8_t> record(zym::kRaidSetSize, 0);
    zym::RaidSetWriter writer(record.data());
    struct Case {
        size_t index;
        size_t offset;
    } cases[] = {{0, 64}, {15, 79}, {16, 128}, {127, 239}};
    // Indexes 0 to 15 sit at 64 plus the index; from 16 on they sit at 128 plus (index minus 16),
    // so 127 lands on 239 and bytes 80 to 127 hold no volume number.
    for (const Case& c : cases) {
        EXPECT_EQ(zym::RaidSetVolumeAt(c.index), c.offset) << c.index;
        EXPECT_TRUE(writer.SetVolumeNumber(c.index, static_cast<uint8_t>(c.index + 1))) << c.index;
        EXPECT_EQ(static_cast<size_t>(record[c.offset]), c.index + 1) << c.index;
        EXPECT_EQ(static_cast<size_t>(zym::RaidSetView(record.data()).VolumeNumber(c.index)), c.index + 1)
            << c.index;
    }
    std::vector<uint8_t> before = record;
    EXPECT_FALSE(writer.SetVolumeNumber(128, 0x55));  // would land on the members' enclosures
    // A refused index must leave every byte of the record as it was.
    EXPECT_EQ(record, before);
}

TEST(RecordViewTest, VolumeSerialTextComesFromTheFieldItsChannelNames) {
    struct Case {
        uint8_t channel;
        size_t textAt;
    } cases[] = {{0, 94}, {0x80, 100}};
    // With channel byte 48 at 0, the reply's serial text starts at byte 94; at 0x80 it starts at
    // byte 100.
    for (const Case& c : cases) {
        std::vector<uint8_t> reply(zym::kVolumeReplySize, 0);
        reply[48] = c.channel;
        reply[c.textAt] = 'S';
        zym::VolumeView view(reply.data());
        // ASSERT rather than EXPECT, because the copy below reads through the returned pointer.
        ASSERT_EQ(view.ReplySerialTextField(), reply.data() + c.textAt) << int(c.channel);
        std::vector<uint8_t> converted(zym::kVolumeSize, 0);
        zym::VolumeWriter(converted.data()).CopySerialText(view.ReplySerialTextField());
        // Whichever field the reply used, the converted record holds the text at byte 92, and the
        // zeroed bytes after it end the text after one character.
        EXPECT_EQ(converted[92], 'S') << int(c.channel);
        EXPECT_EQ(zym::VolumeView(converted.data()).SerialText(), "S") << int(c.channel);
    }
}

}  // namespace
