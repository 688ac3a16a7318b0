// Commands, signatures and data blocks of the controller firmware protocol.
//
// Shared by the controller library and the simulator, so both read and write the
// records at the same offsets.
#pragma once

#include <cstddef>
#include <cstdint>

// The record layouts, one header each.
#include "DiskRecord.h"
#include "EnclosureRecords.h"
#include "EventRecord.h"
#include "HardwareMonitorRecords.h"
#include "RaidSetRecord.h"
#include "SystemConfigRecord.h"
#include "SystemInfoRecord.h"
#include "VolumeRecord.h"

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
// Bounds of the catalogue's groups that the SCSI transport writes whole.
constexpr uint8_t kCmdRescueRaidSets = 0x39;
constexpr uint8_t kCmdCreateVolume = 0x40;
constexpr uint8_t kCmdVolumeCheck = 0x43;
constexpr uint8_t kCmdCreateHotSpare = 0x50;
constexpr uint8_t kCmdPassThroughDisk = 0x55;
constexpr uint8_t kCmdSetIpAddress = 0x60;
constexpr uint8_t kCmdSetDnsServer = 0x65;
constexpr uint8_t kCmdGetExpanderStatus = 0xF4;
constexpr uint8_t kCmdResetExpander = 0xF5;
// Codes next to kCmdRawPassThrough that the library sends framed like any other command
// but marks for the transport: both with kRequestReservedRaw, 0xEC also with kRequestRaw
// as the raw transaction is. No firmware of ours answers them.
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

// Signed data block fields (offsets from the start of the command data).
constexpr size_t kSignedMark = 0;
constexpr uint8_t kSignedMarkByte = 8;  // the signature's length
constexpr size_t kSignatureSize = 8;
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
// Set-time data: the "KoPiRaVo" block, then one byte per calendar field; a UTC setting
// appends kSetTimeUtcMark.
constexpr size_t kSetTimeYear = 9;  // years since 2000
constexpr size_t kSetTimeMonth = 10;
constexpr size_t kSetTimeDay = 11;
constexpr size_t kSetTimeHour = 12;
constexpr size_t kSetTimeMinute = 13;
constexpr size_t kSetTimeSecond = 14;
constexpr size_t kSetTimeUtcMarker = 15;
constexpr uint8_t kSetTimeUtcMark[] = {0x55, 0xAA};
// Login data: byte 0 = password length, then up to 15 characters.
constexpr size_t kLoginMaxPassword = 15;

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

// Disk pass-through request record: request bytes, their length, direction, data.
constexpr size_t kPassThroughRequest = 0;  // 16
constexpr size_t kPassThroughRequestLength = 16;
constexpr size_t kPassThroughDirection = 17;  // 0 none, 1 from the device, 2 to the device
constexpr size_t kPassThroughDataLength = 20;
constexpr size_t kPassThroughData = 24;
constexpr size_t kPassThroughRecordSize = kPassThroughData + 4096;
constexpr uint8_t kPassThroughNoData = 0;
constexpr uint8_t kPassThroughFromDevice = 1;
constexpr uint8_t kPassThroughToDevice = 2;

}  // namespace zym
