// Commands, signatures and record layouts of the controller firmware protocol.
//
// Shared by the controller library and the simulator, so both read and write the
// records at the same offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zym {

// Command codes.
constexpr uint8_t kCmdRaidSetInfo = 0x20;
constexpr uint8_t kCmdVolumeInfo = 0x21;
constexpr uint8_t kCmdInquiry = 0x13;
constexpr uint8_t kCmdLogin = 0x14;
constexpr uint8_t kCmdHttpTunnel = 0x16;
constexpr uint8_t kCmdEventHead = 0x19;
constexpr uint8_t kCmdEventPage = 0x1A;
constexpr uint8_t kCmdEnclosure = 0x1B;  // also the older hardware monitor, without data
constexpr uint8_t kCmdDiskPassThrough = 0x1C;
constexpr uint8_t kCmdSetTime = 0x1D;
constexpr uint8_t kCmdSnmpTunnel = 0x1E;
constexpr uint8_t kCmdSigned = 0x1F;
constexpr uint8_t kCmdDiskInfo = 0x22;
constexpr uint8_t kCmdSystemInfo = 0x23;
constexpr uint8_t kCmdClearEvents = 0x24;
constexpr uint8_t kCmdEventTrap = 0x25;
constexpr uint8_t kCmdRawPassThrough = 0xEE;  // never on the wire: the library's raw transaction
// Codes the library treats specially by name; the command catalogue has the rest.
constexpr uint8_t kCmdChangePassword = 0x10;
constexpr uint8_t kCmdBeginFirmwareUpdate = 0x11;
constexpr uint8_t kCmdWriteFirmwareBlock = 0x12;
constexpr uint8_t kCmdLocateSlot = 0x15;
constexpr uint8_t kCmdCommitFirmwareUpdate = 0x17;
constexpr uint8_t kCmdCreateRaidSet = 0x30;
constexpr uint8_t kCmdResetSlot = 0x32;
constexpr uint8_t kCmdReadDiagnosticLog = 0x36;
constexpr uint8_t kCmdSetEnclosurePassword = 0xEF;
constexpr uint8_t kCmdGetExpanderStatus = 0xF4;
constexpr uint8_t kCmdResetExpander = 0xF5;
// Reserved raw codes next to kCmdRawPassThrough: the library marks their requests for
// the transport (kRequestReservedRaw) and sends them framed.
constexpr uint8_t kCmdReservedRawEC = 0xEC;
constexpr uint8_t kCmdReservedRawED = 0xED;

// Sub-commands of kCmdSigned.
constexpr uint8_t kSubSetHostAddress = 0x01;
constexpr uint8_t kSubRaidSetBitmap = 0x04;
constexpr uint8_t kSubVolumeBitmapB = 0x05;
constexpr uint8_t kSubVolumeBitmapA = 0x06;
constexpr uint8_t kSubReadSettingsPage = 0x40;
constexpr uint8_t kSubWriteSettings16 = 0x41;
constexpr uint8_t kSubWriteSettings32 = 0x42;

// Status characters of 7-byte status replies.
constexpr uint8_t kStatusAccepted = 'A';
constexpr uint8_t kStatusPasswordRequired = 'M';
constexpr uint8_t kStatusEndOfArea = 'T';
constexpr uint8_t kStatusUnknownCommand = 'E';
constexpr uint8_t kStatusRefused = 'N';

// Signed data block: byte 0 = 8, the 8-byte signature, byte 9 = sub-command.
constexpr const char kSignatureNu[] = "KoPiRaNu";
constexpr const char kSignatureVo[] = "KoPiRaVo";
constexpr size_t kSignedPadded = 525;
constexpr size_t kSignedPageRead = 31;
constexpr size_t kSignedWrite = 1023;
// Password block: 0x0F, "KoPiRaNuVeSoLiX " (16 bytes), 16-byte password.
constexpr const char kPasswordSignature[] = "KoPiRaNuVeSoLiX ";
constexpr const char kBuiltInAccessCode[] = "QRT508261937461";

// Inquiry reply (command 0x13).
constexpr size_t kInquiryProduct = 0;     // 20 bytes
constexpr size_t kInquiryModelName = 20;  // 8 bytes, "ZYM-4400"
constexpr size_t kInquiryModelDigits = 24;
constexpr size_t kInquiryRecordSize = 44;

// System-information record (command 0x23), 256 bytes.
constexpr size_t kSysInfoSize = 256;
constexpr size_t kSysInfoSerial = 40;       // 16
constexpr size_t kSysInfoFirmware = 56;     // 16
constexpr size_t kSysInfoBootRom = 72;      // 16
constexpr size_t kSysInfoModelName = 104;   // 8
constexpr size_t kSysInfoIpAddress = 116;   // 4
constexpr size_t kSysInfoCpuMhz = 124;      // 4
constexpr size_t kSysInfoMemoryMb = 140;    // 4
constexpr size_t kSysInfoEventQueue = 148;  // 4
constexpr size_t kSysInfoMac = 152;         // 6
constexpr size_t kSysInfoChannels = 174;
constexpr size_t kSysInfoScsiHost = 175;
constexpr size_t kSysInfoMaxVolumes = 177;
constexpr size_t kSysInfoMaxRaidSets = 178;
constexpr size_t kSysInfoNetworkValid = 179;
constexpr size_t kSysInfoFamily = 188;
constexpr size_t kSysInfoGeneration = 189;
constexpr size_t kSysInfoEnclosures = 193;
constexpr size_t kSysInfoExtendedVolumes = 194;
constexpr size_t kSysInfoUtcClock = 195;
constexpr size_t kSysInfoFeatures = 196;     // bit 0x10: IPv6 and extended SNMP configuration
constexpr size_t kSysInfoModelSuffix = 208;  // 8

// System configuration record, one byte per settings item (31 bytes).
constexpr size_t kSysConfigSize = 31;
constexpr size_t kSysConfigControllerMode = 3;  // 0 legacy, 1 NVMe, 255 unknown

// RAID set record (command 0x20), 272 bytes.
constexpr size_t kRaidSetSize = 272;
constexpr size_t kRaidSetName = 0;
constexpr size_t kRaidSetMemberCount = 61;
constexpr size_t kRaidSetState = 62;
constexpr size_t kRaidSetVolumeCount = 63;
constexpr size_t kRaidSetVolumes = 64;       // first 16 volume numbers
constexpr size_t kRaidSetMoreVolumes = 112;  // volume i (i >= 16) at 112 + i

// Volume set record (command 0x21, as converted by the library), 120 bytes; the reply
// itself is at least 116 bytes.
constexpr size_t kVolumeSize = 120;
constexpr size_t kVolumeReplySize = 116;
// A volume list is a u32 count, then per volume its number (u32) and its record.
constexpr size_t kVolumeListEntry = 4 + kVolumeSize;
constexpr size_t kVolumeName = 0;
constexpr size_t kVolumeCapacity = 16;
constexpr size_t kVolumeRaidSet = 58;

// Event record, 32 bytes; rings are read in pages of 16.
constexpr size_t kEventRecordSize = 32;
constexpr size_t kEventsPerPage = 16;
constexpr size_t kEventPageSize = 512;

// Signed data block fields (offsets from the start of the command data).
constexpr size_t kSignedSignature = 1;  // 8
constexpr size_t kSignedSubCommand = 9;
constexpr size_t kSignedWriteFlag = 10;  // kSignedWriteOne in a settings write, 0 in a page read
constexpr uint8_t kSignedWriteOne = 0x01;
constexpr size_t kSignedHostAddress = 11;  // 4, network order
constexpr size_t kSignedPageNumber = 11;
constexpr size_t kSignedWrite32Address = 11;  // 4
constexpr size_t kSignedWrite32Length = 15;   // 2
constexpr size_t kSignedWrite32Data = 17;
constexpr size_t kSignedWrite16Address = 11;  // 2
constexpr size_t kSignedWrite16Length = 13;   // 1; 0 stands for 512
constexpr size_t kSignedWrite16Data = 14;
constexpr size_t kSettingsWriteMax = 512;
// Set-time data after the "KoPiRaVo" block: year - 2000, month, day, hour, minute, second;
// a UTC setting appends 0x55 0xAA.
constexpr size_t kSetTimeFields = 9;
constexpr size_t kSetTimeUtcMarker = 15;
// Login data: byte 0 = password length, then up to 15 characters.
constexpr size_t kLoginMaxPassword = 15;

// More system-information fields.
constexpr size_t kSysInfoInstructionCache = 128;  // 4
constexpr size_t kSysInfoDataCache = 132;         // 4
constexpr size_t kSysInfoSecondaryCache = 136;    // 4
constexpr size_t kSysInfoMemoryMhz = 144;         // 4
constexpr size_t kSysInfoEcc = 162;

// More RAID set fields.
constexpr size_t kRaidSetSmallestMember = 16;  // 8, blocks
constexpr size_t kRaidSetDegraded = 24;        // 4
constexpr size_t kRaidSetMemberSlots = 28;     // 32, 255 = missing
constexpr size_t kRaidSetFlags = 80;           // 2
constexpr size_t kRaidSetVolumeLimit = 82;     // 0x81: 128 volumes
constexpr size_t kRaidSetEnclosures = 240;     // 32
constexpr size_t kRaidSetMaxMembers = 32;

// More volume set fields (reply layout).
constexpr size_t kVolumeDegraded = 24;
constexpr size_t kVolumeStripe = 28;
constexpr size_t kVolumeState = 40;
constexpr size_t kVolumeProgress = 44;
constexpr size_t kVolumeChannel = 48;
constexpr size_t kVolumeTarget = 49;
constexpr size_t kVolumeLun = 50;
constexpr size_t kVolumeTagged = 51;
constexpr size_t kVolumeWriteBack = 52;
constexpr size_t kVolumeMembers = 54;
constexpr size_t kVolumeRaidLevel = 55;
constexpr size_t kVolumeFlags = 64;           // 4
constexpr size_t kVolumeSerial = 68;          // 16, extended
constexpr size_t kVolumeSpannedSets = 84;     // extended
constexpr size_t kVolumeReplyExtText = 94;    // 16, extended, channel other than 0x80
constexpr size_t kVolumeReplyMaskText = 100;  // 16, extended, channel 0x80
// The library's converted record keeps the serial text at one place whatever the reply's
// layout, after the channel mask of a volume on several channels (channel 0x80).
constexpr size_t kVolumeChannelMask = 88;  // 4
constexpr size_t kVolumeSerialText = 92;   // 16
constexpr size_t kVolumeSerialTextSize = 16;
constexpr uint8_t kVolumeOnChannelMask = 0x80;

// Event record fields.
constexpr size_t kEventType = 0;
constexpr size_t kEventCode = 1;
constexpr size_t kEventParameter = 2;
constexpr size_t kEventTime = 4;  // 4; bit 31 marks a packed calendar time
constexpr size_t kEventName = 16;
constexpr size_t kEventNameSize = 16;
constexpr uint32_t kEventTimePacked = 0x80000000;

// Driver message channel: SRB_IO_CONTROL header and control codes.
constexpr size_t kSrbHeaderSize = 28;
constexpr size_t kSrbHeaderLength = 0;  // 4, the header's own size
constexpr size_t kSrbSignature = 4;     // 8, zero-padded
constexpr size_t kSrbTimeout = 12;
constexpr size_t kSrbControlCode = 16;
constexpr size_t kSrbReturnCode = 20;
constexpr size_t kSrbLength = 24;
constexpr const char kSrbSignatureMiniport[] = "ZYMMSR";
constexpr const char kSrbSignatureSas[] = "ZYMSAS";
constexpr uint32_t kMiniportRead = 0x90002004;
constexpr uint32_t kMiniportWrite = 0x90002008;
constexpr uint32_t kMiniportSecondReset = 0x9000200C;
constexpr uint32_t kMiniportFirstReset = 0x90002010;
constexpr uint32_t kMiniportProbe = 0x90002018;
constexpr uint32_t kSasProbe = 0x9000200C;
constexpr uint32_t kSasTransfer = 0x90002004;
constexpr size_t kMiniportChunk = 1031;
constexpr size_t kSasChunk = 4132;
constexpr uint32_t kSrbPresent = 63;  // probe answer
constexpr uint32_t kSrbTaken = 1;

// Enclosure record (command 0x1B, data [enclosure, 0]), 64 bytes.
constexpr size_t kEnclosureSize = 64;
constexpr size_t kEnclosureVendor = 0;     // 8
constexpr size_t kEnclosureProduct = 8;    // 16
constexpr size_t kEnclosureRevision = 24;  // 4
constexpr size_t kEnclosureType = 28;      // 1-3: holds disk slots
constexpr size_t kEnclosureSlots = 30;
// Sub-commands of the enclosure command (data byte 1).
constexpr uint8_t kEnclosureSubInfo = 0;
constexpr uint8_t kEnclosureSubSection = 1;  // data byte 2: section 0-5
constexpr uint8_t kEnclosureSubValues = 2;   // counts at 30-35, then values from 36
constexpr uint8_t kEnclosureSubBackup = 3;
constexpr size_t kEnclosureValueCounts = 30;
constexpr size_t kEnclosureValues = 36;

// Disk record (command 0x22), 292 bytes; disk list entries carry enclosure and slot first.
constexpr size_t kDiskSize = 292;
constexpr size_t kDiskPresent = 76;
constexpr size_t kDiskEntrySize = 2 + kDiskSize;
constexpr size_t kDiskListSize = 4 + 320 * kDiskEntrySize;

// Enclosure sensor record, filled by GetEnclosureSensors.
constexpr size_t kSensorRecordSize = 50183;
constexpr size_t kSensorNameSize = 48;
constexpr size_t kSensorSlotCount = 0;
constexpr size_t kSensorSlotNames = 1;
// Sections 1-5 (voltages, fans, power supplies, temperatures, currents): count, names,
// values and second values, one section every 7169 bytes from kSensorSectionBase.
constexpr size_t kSensorSectionBase = 7169;
constexpr size_t kSensorSectionStride = 7169;
constexpr size_t kSensorNamesOffset = 1;
constexpr size_t kSensorValuesOffset = 6145;
constexpr size_t kSensorSecondOffset = 6657;
constexpr size_t kSensorMaxEntries = 128;
constexpr size_t kSensorMaxSlots = 149;
constexpr size_t kSensorBackupCount = 43014;
constexpr size_t kSensorBackupNames = 43015;
constexpr size_t kSensorBackupValues = 49159;
constexpr size_t kSensorBackupCharging = 49671;
constexpr size_t kSensorBackupKind = 49687;
constexpr size_t SensorSection(int section) {
    return kSensorSectionBase + static_cast<size_t>(section - 1) * kSensorSectionStride;
}

// Value record of the older hardware monitor: u16 count, then u16 values.
constexpr size_t kHardwareMonitorSize = 2 + 2 * 1024;
// Legacy subsystem monitor record: the whole reply.
constexpr size_t kLegacyMonitorSize = 2048;

// Disk pass-through request record: request bytes, their length, direction, data.
constexpr size_t kPassThroughRequest = 0;  // 16
constexpr size_t kPassThroughRequestLength = 16;
constexpr size_t kPassThroughDirection = 17;  // 0 none, 1 from the device, 2 to the device
constexpr size_t kPassThroughDataLength = 20;
constexpr size_t kPassThroughData = 24;
constexpr size_t kPassThroughRecordSize = kPassThroughData + 4096;
constexpr size_t kPassThroughCommandSize = 639;

}  // namespace zym
