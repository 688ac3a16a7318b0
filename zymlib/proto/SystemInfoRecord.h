// Who a controller is: the inquiry record (command 0x13) and the system-information
// record (command 0x23). Numbers are little-endian; texts zero-padded.
#pragma once

#include <cstdlib>

#include "RecordFields.h"

namespace zym {

// Inquiry record, 44 bytes.
constexpr size_t kInquiryRecordSize = 44;
constexpr size_t kInquiryProduct = 0;  // 20; an enclosure's longer product text runs on over the model
constexpr size_t kInquiryProductSize = 20;
// SetProduct writes this width, bytes 0-27, so a long product fills the model name's bytes.
constexpr size_t kInquiryLongProductSize = 28;
constexpr size_t kInquiryModelName = 20;  // 8, "ZYM-4400"
constexpr size_t kInquiryModelNameSize = 8;
// Bytes 24-27, inside the model name. For "ZYM-4400", ModelNumber(10) gives 4400 and
// ModelNumber(16) gives 0x4400.
constexpr size_t kInquiryModelDigits = 24;  // the model name's number part
// Bytes 28-43, which end exactly at the record size.
constexpr size_t kInquiryFirmware = 28;     // 16
constexpr size_t kInquiryFirmwareSize = 16;

class InquiryView : public RecordView {
public:
    using RecordView::RecordView;
    std::string ModelName() const { return Text(kInquiryModelName, kInquiryModelNameSize); }
    // The digits after the model name's prefix, read in the given base up to the first
    // character that is not one of its digits.
    unsigned long ModelNumber(int base) const {
        // strtoul stops at the first character that is not a digit of base, and returns 0 when
        // there are none.
        return std::strtoul(reinterpret_cast<const char*>(Field(kInquiryModelDigits)), nullptr, base);
    }
};

class InquiryWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    // A product text longer than its field takes the model's place.
    void SetProduct(std::string_view text) { SetText(kInquiryProduct, kInquiryLongProductSize, text); }
    // A product longer than 20 bytes reaches into bytes 20-27. A later SetModelName therefore
    // overwrites its tail, and a later long SetProduct overwrites the model name.
    void SetModelName(std::string_view text) { SetText(kInquiryModelName, kInquiryModelNameSize, text); }
    void SetFirmware(std::string_view text) { SetText(kInquiryFirmware, kInquiryFirmwareSize, text); }
};

// System-information record, 256 bytes.
constexpr size_t kSysInfoSize = 256;
// Bytes 40-55. The firmware and boot ROM texts follow at 56 and 72, 16 bytes each.
constexpr size_t kSysInfoSerial = 40;  // 16
constexpr size_t kSysInfoSerialSize = 16;
constexpr size_t kSysInfoFirmware = 56;  // 16
constexpr size_t kSysInfoBootRom = 72;   // 16
constexpr size_t kSysInfoVersionSize = 16;
// Bytes 104-111. The suffix at 208 is read and written with the same width.
constexpr size_t kSysInfoModelName = 104;  // 8
constexpr size_t kSysInfoModelNameSize = 8;
// Handed out as raw bytes, not read through Le32, so the network byte order is kept.
constexpr size_t kSysInfoIpAddress = 116;         // 4, network order
// These four-byte numbers go through Le32 and SetLe32.
constexpr size_t kSysInfoCpuMhz = 124;            // 4
constexpr size_t kSysInfoInstructionCache = 128;  // 4, bytes
constexpr size_t kSysInfoDataCache = 132;         // 4, bytes
constexpr size_t kSysInfoSecondaryCache = 136;    // 4, bytes
constexpr size_t kSysInfoMemoryMb = 140;          // 4
constexpr size_t kSysInfoMemoryMhz = 144;         // 4
constexpr size_t kSysInfoEventQueue = 148;        // 4, records in the event ring
// Bytes 152-157, handed out raw.
constexpr size_t kSysInfoMac = 152;               // 6
constexpr size_t kSysInfoMacSize = 6;
// Offsets listed without a width are single bytes, read with U8 and written with SetU8. The writer
// stores its boolean flags as 1 or 0.
constexpr size_t kSysInfoEcc = 162;
constexpr size_t kSysInfoChannels = 174;
constexpr size_t kSysInfoScsiHost = 175;
constexpr size_t kSysInfoMaxVolumes = 177;
constexpr size_t kSysInfoMaxRaidSets = 178;
constexpr size_t kSysInfoNetworkValid = 179;
constexpr size_t kSysInfoFamily = 188;
constexpr size_t kSysInfoGeneration = 189;
constexpr size_t kSysInfoEnclosures = 193;
constexpr size_t kSysInfoExtendedVolumes = 194;  // volume replies carry the extended fields
constexpr size_t kSysInfoUtcClock = 195;
// A bit set; the only bit named here is kSysInfoFeatureIpv6.
constexpr size_t kSysInfoFeatures = 196;
constexpr size_t kSysInfoModelSuffix = 208;  // 8
// Bit of kSysInfoFeatures: IPv6 and the extended SNMP configuration.
constexpr uint8_t kSysInfoFeatureIpv6 = 0x10;

// Has no accessors for several bytes the writer sets, such as channels, volume limits, family and
// enclosures.
class SystemInfoView : public RecordView {
public:
    using RecordView::RecordView;
    std::string Serial() const { return Text(kSysInfoSerial, kSysInfoSerialSize); }
    std::string Firmware() const { return Text(kSysInfoFirmware, kSysInfoVersionSize); }
    std::string BootRom() const { return Text(kSysInfoBootRom, kSysInfoVersionSize); }
    std::string ModelName() const { return Text(kSysInfoModelName, kSysInfoModelNameSize); }
    std::string ModelSuffix() const { return Text(kSysInfoModelSuffix, kSysInfoModelNameSize); }
    // The raw fields, where two records are compared byte for byte.
    const uint8_t* SerialField() const { return Field(kSysInfoSerial); }
    const uint8_t* ModelNameField() const { return Field(kSysInfoModelName); }
    const uint8_t* Mac() const { return Field(kSysInfoMac); }
    const uint8_t* IpAddress() const { return Field(kSysInfoIpAddress); }
    uint32_t CpuMhz() const { return Le32(kSysInfoCpuMhz); }
    uint32_t InstructionCache() const { return Le32(kSysInfoInstructionCache); }
    uint32_t DataCache() const { return Le32(kSysInfoDataCache); }
    uint32_t SecondaryCache() const { return Le32(kSysInfoSecondaryCache); }
    uint32_t MemoryMb() const { return Le32(kSysInfoMemoryMb); }
    uint32_t MemoryMhz() const { return Le32(kSysInfoMemoryMhz); }
    uint32_t EventQueue() const { return Le32(kSysInfoEventQueue); }
    bool Ecc() const { return U8(kSysInfoEcc) != 0; }
    bool NetworkValid() const { return U8(kSysInfoNetworkValid) != 0; }
    uint8_t ScsiHost() const { return U8(kSysInfoScsiHost); }
    uint8_t Generation() const { return U8(kSysInfoGeneration); }
};

class SystemInfoWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetSerial(std::string_view text) { SetText(kSysInfoSerial, kSysInfoSerialSize, text); }
    void SetFirmware(std::string_view text) { SetText(kSysInfoFirmware, kSysInfoVersionSize, text); }
    void SetBootRom(std::string_view text) { SetText(kSysInfoBootRom, kSysInfoVersionSize, text); }
    void SetModelName(std::string_view text) { SetText(kSysInfoModelName, kSysInfoModelNameSize, text); }
    void SetModelSuffix(std::string_view text) { SetText(kSysInfoModelSuffix, kSysInfoModelNameSize, text); }
    // A writable pointer to the four address bytes, which must hold network order, since the view
    // hands them back raw.
    uint8_t* IpAddress() const { return Field(kSysInfoIpAddress); }
    uint8_t* Mac() const { return Field(kSysInfoMac); }
    void SetCpuMhz(uint32_t value) { SetLe32(kSysInfoCpuMhz, value); }
    void SetInstructionCache(uint32_t bytes) { SetLe32(kSysInfoInstructionCache, bytes); }
    void SetDataCache(uint32_t bytes) { SetLe32(kSysInfoDataCache, bytes); }
    void SetSecondaryCache(uint32_t bytes) { SetLe32(kSysInfoSecondaryCache, bytes); }
    void SetMemoryMb(uint32_t value) { SetLe32(kSysInfoMemoryMb, value); }
    void SetMemoryMhz(uint32_t value) { SetLe32(kSysInfoMemoryMhz, value); }
    void SetEventQueue(uint32_t records) { SetLe32(kSysInfoEventQueue, records); }
    void SetEcc(bool on) { SetU8(kSysInfoEcc, on ? 1 : 0); }
    void SetChannels(uint8_t count) { SetU8(kSysInfoChannels, count); }
    void SetScsiHost(bool on) { SetU8(kSysInfoScsiHost, on ? 1 : 0); }
    void SetMaxVolumes(uint8_t count) { SetU8(kSysInfoMaxVolumes, count); }
    void SetMaxRaidSets(uint8_t count) { SetU8(kSysInfoMaxRaidSets, count); }
    void SetNetworkValid(bool on) { SetU8(kSysInfoNetworkValid, on ? 1 : 0); }
    void SetFamily(uint8_t family) { SetU8(kSysInfoFamily, family); }
    void SetGeneration(uint8_t generation) { SetU8(kSysInfoGeneration, generation); }
    void SetEnclosures(uint8_t count) { SetU8(kSysInfoEnclosures, count); }
    void SetExtendedVolumes(bool on) { SetU8(kSysInfoExtendedVolumes, on ? 1 : 0); }
    void SetUtcClock(bool on) { SetU8(kSysInfoUtcClock, on ? 1 : 0); }
    // Writes the whole features byte: exactly 0x10 when on and 0 when off, clearing any other bits
    // already there.
    void SetIpv6(bool on) { SetU8(kSysInfoFeatures, on ? kSysInfoFeatureIpv6 : 0); }
};

}  // namespace zym
