// The RAID set record (command 0x20), 272 bytes, and the library's list of them.
#pragma once

#include "RecordFields.h"

namespace zym {

constexpr size_t kRaidSetSize = 272;
constexpr size_t kRaidSetName = 0;  // 16
constexpr size_t kRaidSetNameSize = 16;
constexpr size_t kRaidSetSmallestMember = 16;  // 8, blocks
constexpr size_t kRaidSetDegraded = 24;        // 4
constexpr size_t kRaidSetMemberSlots = 28;     // 32, 255 = missing
constexpr size_t kRaidSetMaxMembers = 32;
constexpr size_t kRaidSetMemberCount = 61;
constexpr size_t kRaidSetState = 62;
constexpr size_t kRaidSetVolumeCount = 63;
constexpr size_t kRaidSetVolumes = 64;  // the first 16 volume numbers
constexpr size_t kRaidSetFirstVolumes = 16;
constexpr size_t kRaidSetFlags = 80;        // 2
// The byte holding kRaidSetOf128Volumes marks a set with 128 volumes; volume numbers past 16 then
// spill into bytes 128 to 239.
constexpr size_t kRaidSetVolumeLimit = 82;  // kRaidSetOf128Volumes: 128 volumes
constexpr size_t kRaidSetFreeSegmentCount = 83;
// Seven 4-byte segments fill bytes 84 to 111, which the first static_assert checks ends before
// kRaidSetMoreVolumes.
constexpr size_t kRaidSetFreeSegments = 84;  // 4 each, blocks of 512 sectors
constexpr size_t kRaidSetMaxFreeSegments = 7;
constexpr size_t kRaidSetMoreVolumes = 112;  // volume i (i >= 16) at 112 + i
constexpr size_t kRaidSetEnclosures = 240;   // 32, the members' enclosures
static_assert(kRaidSetFreeSegments + 4 * kRaidSetMaxFreeSegments <= kRaidSetMoreVolumes);
// The enclosure bytes must end exactly at the record's end: 240 + 32 = 272.
static_assert(kRaidSetEnclosures + kRaidSetMaxMembers == kRaidSetSize);

constexpr uint8_t kRaidSetStateComplete = 0x05;
constexpr uint8_t kRaidSetOf128Volumes = 0x81;

// Where the set's volume number i lies; numbers from kRaidSetFirstVolumes on are found
// past the free segments.
constexpr size_t RaidSetVolumeAt(size_t i) {
    // Volume 15 lies at 79, volume 16 at 128 and volume 127 at 239, so bytes 112 to 127 hold no
    // volume number.
    return i < kRaidSetFirstVolumes ? kRaidSetVolumes + i : kRaidSetMoreVolumes + i;
}

// A list entry is the 4-byte number then the 272-byte record, 276 bytes; ListRecordAt(1,
// kRaidSetListEntry) is 4 + 276 + 4 = 284.
constexpr size_t kRaidSetListEntry = kListEntryRecord + kRaidSetSize;

// Read-only names over a record of at least kRaidSetSize bytes; no getter checks its index, so
// callers keep member indexes below 32, volume indexes below 128 and free segments below 7.
class RaidSetView : public RecordView {
public:
    using RecordView::RecordView;
    std::string Name() const { return Text(kRaidSetName, kRaidSetNameSize); }
    uint64_t SmallestMember() const { return Le64(kRaidSetSmallestMember); }
    uint32_t Degraded() const { return Le32(kRaidSetDegraded); }
    uint8_t MemberCount() const { return U8(kRaidSetMemberCount); }
    uint8_t MemberSlot(size_t i) const { return U8(kRaidSetMemberSlots + i); }
    uint8_t MemberEnclosure(size_t i) const { return U8(kRaidSetEnclosures + i); }
    uint8_t State() const { return U8(kRaidSetState); }
    uint8_t VolumeCount() const { return U8(kRaidSetVolumeCount); }
    uint8_t VolumeNumber(size_t i) const { return U8(RaidSetVolumeAt(i)); }
    uint16_t Flags() const { return Le16(kRaidSetFlags); }
    uint8_t VolumeLimit() const { return U8(kRaidSetVolumeLimit); }
    uint8_t FreeSegmentCount() const { return U8(kRaidSetFreeSegmentCount); }
    uint32_t FreeSegment(size_t i) const { return Le32(kRaidSetFreeSegments + 4 * i); }
};

// Writes fields of a kRaidSetSize buffer in place; only SetVolumeNumber checks its index, the
// member setters trust i below 32.
class RaidSetWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetName(std::string_view text) { SetText(kRaidSetName, kRaidSetNameSize, text); }
    void SetSmallestMember(uint64_t blocks) { SetLe64(kRaidSetSmallestMember, blocks); }
    void SetMemberCount(uint8_t count) { SetU8(kRaidSetMemberCount, count); }
    void SetMember(size_t i, uint8_t slot) { SetU8(kRaidSetMemberSlots + i, slot); }
    void SetMemberEnclosure(size_t i, uint8_t enclosure) { SetU8(kRaidSetEnclosures + i, enclosure); }
    void SetState(uint8_t state) { SetU8(kRaidSetState, state); }
    void SetDegraded(uint32_t mark) { SetLe32(kRaidSetDegraded, mark); }
    void SetVolumeCount(uint8_t count) { SetU8(kRaidSetVolumeCount, count); }
    // False, and nothing written, when volume number i would reach the members' enclosures.
    bool SetVolumeNumber(size_t i, uint8_t number) {
        // Indexes up to 127 pass, since 112 + 127 = 239; index 128 would land on the first
        // enclosure byte.
        if (RaidSetVolumeAt(i) >= kRaidSetEnclosures) {
            return false;
        }
        SetU8(RaidSetVolumeAt(i), number);
        return true;
    }
    void SetVolumeLimit(uint8_t limit) { SetU8(kRaidSetVolumeLimit, limit); }
};

}  // namespace zym
