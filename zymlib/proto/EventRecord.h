// The event record, 32 bytes: what happened, to which object, when. The firmware keeps
// them in a ring read in pages of 16.
#pragma once

#include "RecordFields.h"

namespace zym {

constexpr size_t kEventRecordSize = 32;
constexpr size_t kEventsPerPage = 16;
constexpr size_t kEventPageSize = 512;
static_assert(kEventsPerPage * kEventRecordSize == kEventPageSize);

constexpr size_t kEventType = 0;
constexpr size_t kEventCode = 1;
constexpr size_t kEventParameter = 2;
constexpr size_t kEventTime = 4;  // 4; bit 31 marks a packed calendar time
constexpr size_t kEventName = 16;
constexpr size_t kEventNameSize = 16;
static_assert(kEventName + kEventNameSize == kEventRecordSize);

// A packed time stamp: bit 31 set, month (4 bits) from bit 27, years since 2000 (5) from
// 22, day (5) from 17, hour (5) from 12, minute (6) from 6, second (6) from 0. Without
// bit 31 the other bits count seconds.
constexpr uint32_t kEventTimePacked = 0x80000000;

struct EventCalendarTime {
    int yearsFrom2000;
    int month;  // 1-12
    int day;
    int hour;
    int minute;
    int second;
};

constexpr uint32_t PackEventTime(const EventCalendarTime& time) {
    return kEventTimePacked | (static_cast<uint32_t>(time.month) << 27) |
           (static_cast<uint32_t>(time.yearsFrom2000) << 22) | (static_cast<uint32_t>(time.day) << 17) |
           (static_cast<uint32_t>(time.hour) << 12) | (static_cast<uint32_t>(time.minute) << 6) |
           static_cast<uint32_t>(time.second);
}

constexpr EventCalendarTime UnpackEventTime(uint32_t stamp) {
    return {static_cast<int>((stamp >> 22) & 0x1F), static_cast<int>((stamp >> 27) & 0xF),
            static_cast<int>((stamp >> 17) & 0x1F), static_cast<int>((stamp >> 12) & 0x1F),
            static_cast<int>((stamp >> 6) & 0x3F),  static_cast<int>(stamp & 0x3F)};
}

class EventView : public RecordView {
public:
    using RecordView::RecordView;
    uint8_t Type() const { return U8(kEventType); }
    uint8_t Code() const { return U8(kEventCode); }
    uint8_t Parameter() const { return U8(kEventParameter); }
    uint32_t Stamp() const { return Le32(kEventTime); }
    bool PackedTime() const { return (Stamp() & kEventTimePacked) != 0; }
    std::string ObjectName() const { return Text(kEventName, kEventNameSize); }
};

class EventWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetType(uint8_t type) { SetU8(kEventType, type); }
    void SetCode(uint8_t code) { SetU8(kEventCode, code); }
    void SetParameter(uint8_t parameter) { SetU8(kEventParameter, parameter); }
    void SetStamp(uint32_t stamp) { SetLe32(kEventTime, stamp); }
    void SetObjectName(std::string_view name) { SetText(kEventName, kEventNameSize, name); }
};

}  // namespace zym
