// Drives: the disk record (command 0x22), 292 bytes, the library's disk list, and the
// disk pass-through command (0x1C) the drive queries travel in. Numbers are little-endian
// unless a field says otherwise.
#pragma once

#include "RecordFields.h"

namespace zym {

constexpr size_t kDiskSize = 292;
constexpr size_t kDiskModel = 0;  // 40
constexpr size_t kDiskModelSize = 40;
constexpr size_t kDiskSerial = 40;  // 20
constexpr size_t kDiskSerialSize = 20;
constexpr size_t kDiskFirmware = 60;  // 8
constexpr size_t kDiskFirmwareSize = 8;
constexpr size_t kDiskCapacity = 68;     // 8, blocks
constexpr size_t kDiskDeviceFlags = 76;  // 0: the slot is empty
constexpr size_t kDiskType = 77;
constexpr size_t kDiskMediaErrors = 88;  // 4
constexpr size_t kDiskTimeouts = 92;     // 4
constexpr size_t kDiskSasAddress = 96;   // 8
constexpr size_t kDiskSecurity = 290;    // 2
// The drive's own part, by type. SATA: six SMART attributes of value and threshold, 4
// bytes apart, and the temperature.
constexpr size_t kDiskSmart = 106;
constexpr size_t kDiskSmartStride = 4;
constexpr size_t kDiskSmartAttributes = 6;
constexpr size_t kDiskSataTemperature = 130;  // 255: not known
// SAS: rotation speed (1: a solid-state drive), temperature, then 20 error counters of 8.
constexpr size_t kDiskRotationSpeed = 104;  // 2
constexpr size_t kDiskTemperature = 106;    // 2, SAS and NVMe
constexpr size_t kDiskSasCounters = 112;
constexpr size_t kDiskSasCounterCount = 20;
// NVMe: the controller's identify and health figures.
constexpr size_t kDiskNvmeRevisionMinor = 113;
constexpr size_t kDiskNvmeRevisionMajor = 114;        // 2
constexpr size_t kDiskNvmeWarning = 121;              // critical-warning bits
constexpr size_t kDiskNvmeTransferExponent = 122;     // largest transfer: 2^(12 + n) bytes
constexpr size_t kDiskNvmeAvailableSpare = 128;       // percent
constexpr size_t kDiskNvmeSpareThreshold = 129;       // percent
constexpr size_t kDiskNvmeUsage = 130;                // percent
constexpr size_t kDiskNvmeWarningTemperature = 136;   // 2
constexpr size_t kDiskNvmeCriticalTemperature = 138;  // 2
constexpr size_t kDiskNvmeBusyMinutes = 144;          // 4
constexpr size_t kDiskNvmePowerCycles = 148;          // 4
constexpr size_t kDiskNvmePowerOnHours = 152;         // 4
constexpr size_t kDiskNvmeUnsafeShutdowns = 156;      // 4
constexpr size_t kDiskNvmeMediaErrors = 160;          // 4
constexpr size_t kDiskNvmeWarningMinutes = 164;       // 4, above the warning temperature
constexpr size_t kDiskNvmeCriticalMinutes = 168;      // 4, above the critical temperature
constexpr size_t kDiskNvmeHostReads = 176;            // 8
constexpr size_t kDiskNvmeHostWrites = 184;           // 8
constexpr size_t kDiskNvmeDataRead = 192;             // 8, thousands of 512-byte units
constexpr size_t kDiskNvmeDataWritten = 200;          // 8
static_assert(kDiskSmart + kDiskSmartStride * kDiskSmartAttributes <= kDiskSataTemperature);
static_assert(kDiskSasCounters + 8 * kDiskSasCounterCount <= kDiskSecurity);
static_assert(kDiskSecurity + 2 == kDiskSize);

// Bits of kDiskDeviceFlags.
constexpr uint8_t kDiskPresentBit = 0x01;
constexpr uint8_t kDiskOfflinedBit = 0x04;
constexpr uint8_t kDiskFailedBit = 0x10;
// Bits of kDiskType; neither: SAS.
constexpr uint8_t kDiskTypeSata = 0x01;
constexpr uint8_t kDiskTypeNvme = 0x40;
// Bits of kDiskSecurity.
constexpr uint16_t kDiskSecurityTcg = 0x10;
constexpr uint16_t kDiskSecuritySed = 0x20;
constexpr uint16_t kDiskSecurityEnabled = 0x40;
constexpr uint16_t kDiskSecurityLocked = 0x80;

class DiskView : public RecordView {
public:
    using RecordView::RecordView;
    std::string Model() const { return Text(kDiskModel, kDiskModelSize); }
    std::string Serial() const { return Text(kDiskSerial, kDiskSerialSize); }
    std::string Firmware() const { return Text(kDiskFirmware, kDiskFirmwareSize); }
    uint64_t Capacity() const { return Le64(kDiskCapacity); }
    uint8_t DeviceFlags() const { return U8(kDiskDeviceFlags); }
    uint8_t Type() const { return U8(kDiskType); }
    uint32_t MediaErrors() const { return Le32(kDiskMediaErrors); }
    uint32_t Timeouts() const { return Le32(kDiskTimeouts); }
    uint64_t SasAddress() const { return Le64(kDiskSasAddress); }
    uint16_t Security() const { return Le16(kDiskSecurity); }

    uint8_t SmartValue(size_t i) const { return U8(kDiskSmart + kDiskSmartStride * i); }
    uint8_t SmartThreshold(size_t i) const { return U8(kDiskSmart + kDiskSmartStride * i + 1); }
    uint8_t SataTemperature() const { return U8(kDiskSataTemperature); }

    uint16_t RotationSpeed() const { return Le16(kDiskRotationSpeed); }
    uint16_t Temperature() const { return Le16(kDiskTemperature); }
    uint64_t SasCounter(size_t i) const { return Le64(kDiskSasCounters + 8 * i); }

    uint8_t NvmeRevisionMinor() const { return U8(kDiskNvmeRevisionMinor); }
    uint16_t NvmeRevisionMajor() const { return Le16(kDiskNvmeRevisionMajor); }
    uint8_t NvmeWarning() const { return U8(kDiskNvmeWarning); }
    uint8_t NvmeTransferExponent() const { return U8(kDiskNvmeTransferExponent); }
    uint8_t NvmeAvailableSpare() const { return U8(kDiskNvmeAvailableSpare); }
    uint8_t NvmeSpareThreshold() const { return U8(kDiskNvmeSpareThreshold); }
    uint8_t NvmeUsage() const { return U8(kDiskNvmeUsage); }
    uint16_t NvmeWarningTemperature() const { return Le16(kDiskNvmeWarningTemperature); }
    uint16_t NvmeCriticalTemperature() const { return Le16(kDiskNvmeCriticalTemperature); }
    uint32_t NvmeBusyMinutes() const { return Le32(kDiskNvmeBusyMinutes); }
    uint32_t NvmePowerCycles() const { return Le32(kDiskNvmePowerCycles); }
    uint32_t NvmePowerOnHours() const { return Le32(kDiskNvmePowerOnHours); }
    uint32_t NvmeUnsafeShutdowns() const { return Le32(kDiskNvmeUnsafeShutdowns); }
    uint32_t NvmeMediaErrors() const { return Le32(kDiskNvmeMediaErrors); }
    uint32_t NvmeWarningMinutes() const { return Le32(kDiskNvmeWarningMinutes); }
    uint32_t NvmeCriticalMinutes() const { return Le32(kDiskNvmeCriticalMinutes); }
    uint64_t NvmeHostReads() const { return Le64(kDiskNvmeHostReads); }
    uint64_t NvmeHostWrites() const { return Le64(kDiskNvmeHostWrites); }
    uint64_t NvmeDataRead() const { return Le64(kDiskNvmeDataRead); }
    uint64_t NvmeDataWritten() const { return Le64(kDiskNvmeDataWritten); }
};

class DiskWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetModel(std::string_view text) { SetText(kDiskModel, kDiskModelSize, text); }
    void SetSerial(std::string_view text) { SetText(kDiskSerial, kDiskSerialSize, text); }
    void SetFirmware(std::string_view text) { SetText(kDiskFirmware, kDiskFirmwareSize, text); }
    void SetCapacity(uint64_t blocks) { SetLe64(kDiskCapacity, blocks); }
    void SetDeviceFlags(uint8_t flags) { SetU8(kDiskDeviceFlags, flags); }
    void SetType(uint8_t type) { SetU8(kDiskType, type); }
    void SetMediaErrors(uint32_t count) { SetLe32(kDiskMediaErrors, count); }
    void SetTimeouts(uint32_t count) { SetLe32(kDiskTimeouts, count); }
    void SetSasAddress(uint64_t address) { SetLe64(kDiskSasAddress, address); }
    void SetSecurity(uint16_t bits) { SetLe16(kDiskSecurity, bits); }

    void SetSmart(size_t i, uint8_t value, uint8_t threshold) {
        SetU8(kDiskSmart + kDiskSmartStride * i, value);
        SetU8(kDiskSmart + kDiskSmartStride * i + 1, threshold);
    }
    void SetSataTemperature(uint8_t celsius) { SetU8(kDiskSataTemperature, celsius); }

    void SetRotationSpeed(uint16_t rpm) { SetLe16(kDiskRotationSpeed, rpm); }
    void SetTemperature(uint16_t celsius) { SetLe16(kDiskTemperature, celsius); }
    void SetSasCounter(size_t i, uint64_t value) { SetLe64(kDiskSasCounters + 8 * i, value); }

    void SetNvmeRevision(uint16_t major, uint8_t minor) {
        SetLe16(kDiskNvmeRevisionMajor, major);
        SetU8(kDiskNvmeRevisionMinor, minor);
    }
    void SetNvmeWarning(uint8_t bits) { SetU8(kDiskNvmeWarning, bits); }
    void SetNvmeTransferExponent(uint8_t n) { SetU8(kDiskNvmeTransferExponent, n); }
    void SetNvmeSpare(uint8_t available, uint8_t threshold) {
        SetU8(kDiskNvmeAvailableSpare, available);
        SetU8(kDiskNvmeSpareThreshold, threshold);
    }
    void SetNvmeUsage(uint8_t percent) { SetU8(kDiskNvmeUsage, percent); }
    void SetNvmeTemperatureLimits(uint16_t warning, uint16_t critical) {
        SetLe16(kDiskNvmeWarningTemperature, warning);
        SetLe16(kDiskNvmeCriticalTemperature, critical);
    }
    void SetNvmeBusyMinutes(uint32_t value) { SetLe32(kDiskNvmeBusyMinutes, value); }
    void SetNvmePowerCycles(uint32_t value) { SetLe32(kDiskNvmePowerCycles, value); }
    void SetNvmePowerOnHours(uint32_t value) { SetLe32(kDiskNvmePowerOnHours, value); }
    void SetNvmeUnsafeShutdowns(uint32_t value) { SetLe32(kDiskNvmeUnsafeShutdowns, value); }
    void SetNvmeMediaErrors(uint32_t value) { SetLe32(kDiskNvmeMediaErrors, value); }
    void SetNvmeWarningMinutes(uint32_t value) { SetLe32(kDiskNvmeWarningMinutes, value); }
    void SetNvmeCriticalMinutes(uint32_t value) { SetLe32(kDiskNvmeCriticalMinutes, value); }
    void SetNvmeHostCommands(uint64_t reads, uint64_t writes) {
        SetLe64(kDiskNvmeHostReads, reads);
        SetLe64(kDiskNvmeHostWrites, writes);
    }
    void SetNvmeData(uint64_t read, uint64_t written) {
        SetLe64(kDiskNvmeDataRead, read);
        SetLe64(kDiskNvmeDataWritten, written);
    }
};

// Disk list: a u32 count, then per drive its enclosure, its slot and its record.
constexpr size_t kDiskEntryEnclosure = 0;
constexpr size_t kDiskEntrySlot = 1;
constexpr size_t kDiskEntryRecord = 2;
constexpr size_t kDiskEntrySize = kDiskEntryRecord + kDiskSize;
constexpr size_t kDiskListMaxEntries = 320;
constexpr size_t kDiskListSize = kListEntries + kDiskListMaxEntries * kDiskEntrySize;

constexpr size_t DiskEntryAt(size_t n) {
    return kListEntries + n * kDiskEntrySize;
}

class DiskEntryView : public RecordView {
public:
    using RecordView::RecordView;
    uint8_t Enclosure() const { return U8(kDiskEntryEnclosure); }
    uint8_t Slot() const { return U8(kDiskEntrySlot); }
    DiskView Disk() const { return DiskView(Field(kDiskEntryRecord)); }
};

// Disk pass-through command data (command 0x1C), 639 bytes: a marked header naming the
// drive and the transfer, the request bytes, the data to the drive.
constexpr size_t kDiskCommandSize = 639;
constexpr size_t kDiskCommandMark = 0;       // kDiskCommandMarkByte
constexpr size_t kDiskCommandSignature = 1;  // 4, kDiskCommandSignatureText
constexpr size_t kDiskCommandSlot = 5;
constexpr size_t kDiskCommandRequestLength = 6;
constexpr size_t kDiskCommandToDevice = 7;        // 1: the data goes to the drive
constexpr size_t kDiskCommandTransferLength = 9;  // 4
constexpr size_t kDiskCommandEnclosure = 13;
constexpr size_t kDiskCommandRequest = 29;  // 16
constexpr size_t kDiskCommandData = 61;
constexpr uint8_t kDiskCommandMarkByte = 0x16;
constexpr const char kDiskCommandSignatureText[] = "SmrT";
constexpr uint32_t kDiskCommandBlock = 512;
// Its reply: the drive's status (4; low byte 0 or 0xE1: done), 2 bytes of sense (key,
// code) when it failed, then the data's length (4) and the data.
constexpr size_t kDiskReplyStatus = 0;
constexpr size_t kDiskReplySense = 4;
constexpr size_t kDiskReplyDataLength = 6;
constexpr size_t kDiskReplyData = 10;

// The background-scan results log page (LOG SENSE page 0x15) the drive queries ask a SAS
// drive for; the power-on minutes of its first parameter are big-endian.
constexpr uint8_t kLogSense = 0x4D;
constexpr uint8_t kScanResultsPage = 0x15;
constexpr size_t kScanPageCode = 0;
constexpr size_t kScanPageLength = 3;      // low byte of 2
constexpr size_t kScanParameterCode = 4;   // 2, 0 for the status parameter
constexpr size_t kScanPowerOnMinutes = 8;  // 4, big-endian
constexpr size_t kScanPageSize = 20;

}  // namespace zym
