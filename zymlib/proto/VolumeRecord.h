// The volume set: the firmware's reply (command 0x21, at least 116 bytes) and the 120-byte
// record the library converts it to. Both share the fields up to the channel mask; the
// extended fields (a controller whose system information says so) differ in where the
// serial text lies.
#pragma once

#include <cstring>

#include "RecordFields.h"

namespace zym {

constexpr size_t kVolumeSize = 120;       // the library's converted record
constexpr size_t kVolumeReplySize = 116;  // the firmware's reply, at least
constexpr size_t kVolumeName = 0;         // 16
constexpr size_t kVolumeNameSize = 16;
constexpr size_t kVolumeCapacity = 16;  // 8, blocks; 0: no such volume
constexpr size_t kVolumeDegraded = 24;  // 4
constexpr size_t kVolumeStripe = 28;    // 4, blocks
constexpr size_t kVolumeState = 40;     // 4, state bits
constexpr size_t kVolumeProgress = 44;  // 4, tenths of a percent
constexpr size_t kVolumeChannel = 48;   // kVolumeOnChannelMask: on the channels of the mask
constexpr size_t kVolumeTarget = 49;
constexpr size_t kVolumeLun = 50;
constexpr size_t kVolumeTagged = 51;
constexpr size_t kVolumeWriteBack = 52;  // bit 0; the extended reply has more bits there
constexpr size_t kVolumeMembers = 54;
constexpr size_t kVolumeRaidLevel = 55;
constexpr size_t kVolumeRaidSet = 58;
// Every layout has the fields before the flags; they are carried over as they came.
constexpr size_t kVolumeCommonFields = 64;
constexpr size_t kVolumeFlags = 64;  // 4
// Extended fields, at the same offsets in the reply and the converted record.
constexpr size_t kVolumeIdentification = 68;  // 16, the serial as the key file identifies the volume
constexpr size_t kVolumeIdentificationSize = 16;
constexpr size_t kVolumeSpannedSets = 84;
// Two bytes every layout carries over to the converted record; nothing here reads them.
constexpr size_t kVolumeCarriedBytes = 85;  // 2
constexpr size_t kVolumeCarriedSize = 2;
constexpr size_t kVolumeChannelMask = 88;  // 4, a volume on several channels (kVolumeOnChannelMask)
constexpr size_t kVolumeChannelMaskSize = 4;
// The serial as text: the converted record keeps it at one place whatever the reply's
// layout; the extended reply has it after the channel mask for a volume on several
// channels, earlier for one on one channel.
constexpr size_t kVolumeSerialText = 92;  // 16, converted record
constexpr size_t kVolumeSerialTextSize = 16;
constexpr size_t kVolumeReplySerialText = 94;       // 16, extended reply, one channel
constexpr size_t kVolumeReplyMaskSerialText = 100;  // 16, extended reply, channel mask
constexpr uint8_t kVolumeOnChannelMask = 0x80;
static_assert(kVolumeSerialText + kVolumeSerialTextSize <= kVolumeSize);
static_assert(kVolumeReplyMaskSerialText + kVolumeSerialTextSize <= kVolumeReplySize);

// A volume list is a u32 count, then per volume its number (u32) and its converted record.
constexpr size_t kVolumeListEntry = kListEntryRecord + kVolumeSize;
constexpr size_t kVolumeListSize = kListEntries + 256 * kVolumeListEntry;

class VolumeView : public RecordView {
public:
    using RecordView::RecordView;
    std::string Name() const { return Text(kVolumeName, kVolumeNameSize); }
    uint64_t Capacity() const { return Le64(kVolumeCapacity); }
    // A reply for a volume that does not exist has the capacity's low word zero.
    bool Exists() const { return Le32(kVolumeCapacity) != 0; }
    uint32_t Degraded() const { return Le32(kVolumeDegraded); }
    uint32_t Stripe() const { return Le32(kVolumeStripe); }
    uint32_t State() const { return Le32(kVolumeState); }
    uint32_t Progress() const { return Le32(kVolumeProgress); }
    uint8_t Channel() const { return U8(kVolumeChannel); }
    bool OnChannelMask() const { return U8(kVolumeChannel) == kVolumeOnChannelMask; }
    uint8_t Target() const { return U8(kVolumeTarget); }
    uint8_t Lun() const { return U8(kVolumeLun); }
    bool Tagged() const { return U8(kVolumeTagged) != 0; }
    uint8_t WriteBack() const { return U8(kVolumeWriteBack); }
    uint8_t Members() const { return U8(kVolumeMembers); }
    uint8_t RaidLevel() const { return U8(kVolumeRaidLevel); }
    uint8_t RaidSet() const { return U8(kVolumeRaidSet); }
    uint32_t Flags() const { return Le32(kVolumeFlags); }
    const uint8_t* Identification() const { return Field(kVolumeIdentification); }
    uint8_t SpannedSets() const { return U8(kVolumeSpannedSets); }
    const uint8_t* CarriedBytes() const { return Field(kVolumeCarriedBytes); }
    const uint8_t* ChannelMaskField() const { return Field(kVolumeChannelMask); }
    uint32_t ChannelMask() const { return Le32(kVolumeChannelMask); }
    // Of the converted record.
    std::string SerialText() const { return Text(kVolumeSerialText, kVolumeSerialTextSize); }
    // Of an extended reply: the serial text field its channel puts it in.
    const uint8_t* ReplySerialTextField() const {
        return Field(OnChannelMask() ? kVolumeReplyMaskSerialText : kVolumeReplySerialText);
    }
};

class VolumeWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetName(std::string_view text) { SetText(kVolumeName, kVolumeNameSize, text); }
    void SetCapacity(uint64_t blocks) { SetLe64(kVolumeCapacity, blocks); }
    void SetStripe(uint32_t blocks) { SetLe32(kVolumeStripe, blocks); }
    void SetState(uint32_t bits) { SetLe32(kVolumeState, bits); }
    void SetProgress(uint32_t tenths) { SetLe32(kVolumeProgress, tenths); }
    void SetTarget(uint8_t target) { SetU8(kVolumeTarget, target); }
    void SetLun(uint8_t lun) { SetU8(kVolumeLun, lun); }
    void SetTagged(bool on) { SetU8(kVolumeTagged, on ? 1 : 0); }
    void SetWriteBack(uint8_t value) { SetU8(kVolumeWriteBack, value); }
    void SetMembers(uint8_t count) { SetU8(kVolumeMembers, count); }
    void SetRaidLevel(uint8_t level) { SetU8(kVolumeRaidLevel, level); }
    void SetRaidSet(uint8_t set) { SetU8(kVolumeRaidSet, set); }
    void SetFlags(uint32_t flags) { SetLe32(kVolumeFlags, flags); }
    void SetDegraded(uint32_t mark) { SetLe32(kVolumeDegraded, mark); }
    void SetIdentification(std::string_view text) {
        SetText(kVolumeIdentification, kVolumeIdentificationSize, text);
    }
    void SetSpannedSets(uint8_t count) { SetU8(kVolumeSpannedSets, count); }
    // The extended reply's serial text of a volume on one channel.
    void SetReplySerialText(std::string_view text) {
        SetText(kVolumeReplySerialText, kVolumeSerialTextSize, text);
    }

    // The converted record's fields, copied byte for byte from a reply.
    void CopyCommonFields(const VolumeView& reply) { Copy(0, reply.Data(), kVolumeCommonFields); }
    void CopyFlags(const VolumeView& reply) { Copy(kVolumeFlags, reply.Data() + kVolumeFlags, 4); }
    void CopyCarriedBytes(const VolumeView& reply) {
        Copy(kVolumeCarriedBytes, reply.CarriedBytes(), kVolumeCarriedSize);
    }
    void CopyIdentification(const VolumeView& reply) {
        Copy(kVolumeIdentification, reply.Identification(), kVolumeIdentificationSize);
    }
    void CopyChannelMask(const VolumeView& reply) {
        Copy(kVolumeChannelMask, reply.ChannelMaskField(), kVolumeChannelMaskSize);
    }
    void CopySerialText(const uint8_t* text) { Copy(kVolumeSerialText, text, kVolumeSerialTextSize); }

private:
    void Copy(size_t at, const uint8_t* from, size_t count) { std::memcpy(Field(at), from, count); }
};

}  // namespace zym
