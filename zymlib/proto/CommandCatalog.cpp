/*
 * Holds the table of direct commands the library can send and converts between caller arguments
 * and each command's raw data block. Each row gives a command code, an optional fixed sub-command,
 * an optional selector byte, a header block kind, a reply capacity and an ordered field list.
 * EncodeDirectCommand lays the header down first and then writes the fields back to back from
 * ArgumentsStart. IdentifyDirectCommand and DecodeDirectCommand reverse that: the first row in
 * table order whose code, exact length and header bytes match is taken, and its fields are read
 * back as arguments. The file also lists the settings items that can be written, with their size,
 * range and bit mask, and groups of items whose reply layout is computed from the settings item
 * sizes.
 */
#include "CommandCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "CStrUtil.h"
#include "FixedText.h"
#include "Ipv4Text.h"
#include "SettingsItemMap.h"
#include "ZymProtocol.h"

namespace zym {

namespace {

using F = FieldType;
using B = CommandBlock;

// Upper bounds for each unsigned width; the number field helpers below use them as the default
// maximum, so an unbounded field accepts every value its size can hold.
constexpr uint64_t kU8Max = 0xFF;
constexpr uint64_t kU16Max = 0xFFFF;
constexpr uint64_t kU32Max = 0xFFFFFFFF;
constexpr uint64_t kU64Max = ~0ULL;

// Every number helper leaves the width at 0, because FieldSize derives the size from the type; min
// and max are inclusive limits that EncodeField checks.
constexpr CommandField Byte(const char* name, uint64_t min = 0, uint64_t max = kU8Max) {
    return {name, F::kU8, 0, min, max};
}
constexpr CommandField Word(const char* name, uint64_t min = 0, uint64_t max = kU16Max) {
    return {name, F::kU16, 0, min, max};
}
constexpr CommandField Dword(const char* name, uint64_t min = 0, uint64_t max = kU32Max) {
    return {name, F::kU32, 0, min, max};
}
constexpr CommandField Qword(const char* name, uint64_t min = 0, uint64_t max = kU64Max) {
    return {name, F::kU64, 0, min, max};
}
// The width counts the terminating zero, so Text("name", 16) takes at most 15 characters.
constexpr CommandField Text(const char* name, uint16_t width) {
    return {name, F::kText, width, 0, 0};
}
// The width is fixed at 16 bytes; EncodeField pads a shorter password with spaces rather than
// zeros.
constexpr CommandField Password(const char* name) {
    return {name, F::kPassword, 16, 0, 0};
}
// Four bytes on the wire, given and returned as dotted text through ParseIpv4Text and
// FormatIpv4Text.
constexpr CommandField Address(const char* name) {
    return {name, F::kIpv4, 0, 0, 0};
}
// Up to width bytes given as hex text; bytes the text does not supply stay zero.
constexpr CommandField Hex(const char* name, uint16_t width) {
    return {name, F::kBytes, width, 0, 0};
}

// Shared fields reused across many rows. Their limits are enforced on encode, so a slot of 128 or
// an enclosure of 32 makes EncodeDirectCommand fail.
constexpr CommandField kEnclosure = Byte("enclosure", 0, 31);
constexpr CommandField kSlot = Byte("slot", 0, 127);
constexpr CommandField kRaidSet = Byte("raidset", 0, 127);
constexpr CommandField kVolume = Byte("volume", 0, 254);
constexpr CommandField kMembers = Dword("members", 1, kU32Max);  // bit n: slot n of the enclosure
constexpr CommandField kName = Text("name", 16);
constexpr CommandField kSedKey = Text("key", 32);

// Used only by ReadDiagnosticLog, whose reply is larger than the default capacity.
constexpr int kDumpReplyCapacity = 10240;

// Operations sharing a code carry their selector as the first argument byte; the field
// "op" holds it and is filled by the library, not the caller.
#define OP(n) Byte("op", n, n)

// One operation per row reads better than one value per line.
// clang-format off
const DirectCommand kDirectCommands[] = {
    // Passwords and the firmware image (also accepted by JBOD enclosures).
    {"ChangePassword", 0x10, kNoSubCommand, kNoSelector, B::kPassword, kDefaultReplyCapacity, false,
     {Password("password")}},
    {"SetEnclosurePassword", 0xEF, kNoSubCommand, kNoSelector, B::kPassword, kDefaultReplyCapacity, false,
     {Password("password")}},
    {"BeginFirmwareUpdate", 0x11, kNoSubCommand, kNoSelector, B::kSignedVo, kDefaultReplyCapacity, false,
     {Dword("length", 1, 64u << 20), Dword("checksum")}},
    {"WriteFirmwareBlock", 0x12, kNoSubCommand, kNoSelector, B::kSignedVo, kDefaultReplyCapacity, false,
     {Dword("offset"), Word("length", 1, 512), Hex("data", 512)}},
    {"CommitFirmwareUpdate", 0x17, kNoSubCommand, kNoSelector, B::kSignedVo, kDefaultReplyCapacity, false,
     {Dword("checksum")}},
    {"LocateSlot", 0x15, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot, Byte("seconds", 0, 255)}},
    {"ResetSlot", 0x32, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot}},
    {"GetExpanderStatus", 0xF4, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false, {}},
    {"ResetExpander", 0xF5, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false, {}},
    {"MuteBeeper", 0x18, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false, {}},

    // RAID sets.
    {"CreateRaidSet", 0x30, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kName, kEnclosure, kMembers}},
    {"DeleteRaidSet", 0x31, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false, {kRaidSet}},
    {"ExpandRaidSet", 0x33, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kRaidSet, kMembers}},
    {"RenameRaidSet", 0x34, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kRaidSet, kName}},
    {"ActivateRaidSet", 0x35, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kRaidSet}},
    {"OfflineRaidSet", 0x37, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false, {kRaidSet}},
    {"RescueRaidSets", 0x39, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Byte("mode", 0, 1)}},
    {"SetRaidSetSecurity", 0x3A, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kRaidSet, Byte("enable", 0, 1)}},
    {"ReadDiagnosticLog", 0x36, kNoSubCommand, kNoSelector, B::kPlain, kDumpReplyCapacity, true, {}},

    // Volume sets.
    {"CreateVolume", 0x40, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kRaidSet, kName, Qword("blocks", 1, kU64Max), Byte("level", 0, 6), Byte("stripe", 0, 7), Byte("lun", 0, 255), Byte("cache", 0, 1)}},
    {"CreateSpannedVolume", 0x40, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), Dword("raidsets", 1, kU32Max), kName, Qword("blocks", 1, kU64Max), Byte("level", 0, 6)}},
    {"ModifyVolume", 0x41, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kVolume, Byte("cache", 0, 1), Byte("tagged", 0, 1), Byte("io", 0, 1)}},
    {"RenameVolume", 0x41, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kVolume, kName}},
    {"DeleteVolume", 0x42, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false, {OP(0), kVolume}},
    {"DeleteRaidSetVolumes", 0x42, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kRaidSet}},
    {"StartVolumeCheck", 0x43, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kVolume, Byte("repair", 0, 1)}},
    {"StopVolumeCheck", 0x43, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false, {OP(1), kVolume}},
    {"InitializeVolume", 0x44, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kVolume, Byte("mode", 0, 2)}},
    {"ExpandVolume", 0x45, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kVolume, Qword("blocks", 1, kU64Max)}},
    {"ProtectVolume", 0x46, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false, {OP(0), kVolume}},
    {"UnprotectVolume", 0x46, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false, {OP(1), kVolume}},
    {"SetVolumeWriteBack", 0x47, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false, {OP(0), kVolume}},
    {"SetVolumeWriteThrough", 0x47, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kVolume}},

    // Drives.
    {"CreateGlobalHotSpare", 0x50, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kEnclosure, kSlot}},
    {"CreateDedicatedHotSpare", 0x50, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kEnclosure, kSlot, kRaidSet}},
    {"DeleteHotSpare", 0x51, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot}},
    {"IdentifyDriveOn", 0x52, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kEnclosure, kSlot}},
    {"IdentifyDriveOff", 0x52, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kEnclosure, kSlot}},
    {"FailDrive", 0x53, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot}},
    {"OfflineDrive", 0x54, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kEnclosure, kSlot}},
    {"OnlineDrive", 0x54, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kEnclosure, kSlot}},
    {"CreatePassThroughDisk", 0x55, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false,
     {OP(0), kEnclosure, kSlot, Byte("channel", 0, 3), Byte("target", 0, 15), Byte("lun", 0, 7)}},
    {"DeletePassThroughDisk", 0x55, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kEnclosure, kSlot}},
    {"CloneDrive", 0x56, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot, Byte("toEnclosure", 0, 31), Byte("toSlot", 0, 127)}},
    {"SetDriveWriteCache", 0x58, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot, Byte("enable", 0, 1)}},
    {"SetSmartPolling", 0x59, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Word("minutes", 0, 1440)}},
    // Self-encrypting drives.
    {"CreateSedKey", 0x5A, kNoSubCommand, 0, B::kPlain, kDefaultReplyCapacity, false, {OP(0), kSedKey}},
    {"ChangeSedKey", 0x5A, kNoSubCommand, 1, B::kPlain, kDefaultReplyCapacity, false,
     {OP(1), kSedKey, Text("newKey", 32)}},
    {"DeleteSedKey", 0x5A, kNoSubCommand, 2, B::kPlain, kDefaultReplyCapacity, false, {OP(2), kSedKey}},
    {"LockSedDrive", 0x5A, kNoSubCommand, 3, B::kPlain, kDefaultReplyCapacity, false,
     {OP(3), kEnclosure, kSlot}},
    {"UnlockSedDrive", 0x5A, kNoSubCommand, 4, B::kPlain, kDefaultReplyCapacity, false,
     {OP(4), kEnclosure, kSlot, kSedKey}},
    {"EraseSedDrive", 0x5A, kNoSubCommand, 5, B::kPlain, kDefaultReplyCapacity, false,
     {OP(5), kEnclosure, kSlot, Text("psid", 32)}},
    {"ImportSedKey", 0x5A, kNoSubCommand, 6, B::kPlain, kDefaultReplyCapacity, false, {OP(6), kSedKey}},
    {"ForgetForeignSedKeys", 0x5A, kNoSubCommand, 7, B::kPlain, kDefaultReplyCapacity, false, {OP(7)}},

    // Network port.
    {"SetIpAddress", 0x60, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Address("address"), Address("mask"), Address("gateway")}},
    {"SetDhcp", 0x61, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Byte("enable", 0, 1)}},
    {"SetHttpPort", 0x62, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Word("port", 1, kU16Max)}},
    {"SetTelnetPort", 0x63, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Word("port", 1, kU16Max)}},
    {"SetSmtpServer", 0x64, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Address("address"), Word("port", 1, kU16Max)}},
    {"SetDnsServer", 0x65, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Address("address")}},
    {"SetNtpServer", 0x66, kNoSubCommand, kNoSelector, B::kPlain, kDefaultReplyCapacity, false,
     {Address("address")}},

    // Maintenance, through the signed command.
    {"FlushCache", 0x1F, 0x07, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false, {}},
    {"RestartController", 0x1F, 0x08, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false,
     {Byte("delay", 0, 60)}},
    {"ShutdownController", 0x1F, 0x0A, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false, {}},
    {"ResetToDefaults", 0x1F, 0x0B, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false, {}},
    {"SaveConfigToDisks", 0x1F, 0x0C, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false, {}},
    {"RestoreConfigFromDisks", 0x1F, 0x0D, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false, {}},
    {"ClearConfigOnDisks", 0x1F, 0x0E, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false,
     {kEnclosure, kSlot}},
    // Any other sub-command; after the rows above so that those are told by name.
    {"SignedCommand", 0x1F, kNoSubCommand, kNoSelector, B::kSignedNu, kDefaultReplyCapacity, false,
     {Byte("sub"), Hex("arguments", 64)}},
};
// clang-format on

#undef OP

// By CommandBlock: the "KoPiRaNu" block ends with its sub-command, the "KoPiRaVo" block
// has none, the password block ends with its 16-byte password field.
constexpr size_t kBlockSizes[] = {0, 10, 9, 33};

// Number and address fields have sizes fixed by their type; text, password and byte fields use the
// width from their row.
size_t FieldSize(const CommandField& field) {
    switch (field.type) {
        case F::kU8:
            return 1;
        case F::kU16:
            return 2;
        case F::kU32:
        case F::kIpv4:
            return 4;
        case F::kU64:
            return 8;
        default:
            return field.width;
    }
}

// Where the first argument starts: a signed command without a fixed sub-command takes it
// from its first argument, at the sub-command's place.
size_t ArgumentsStart(const DirectCommand& command) {
    // Indexed by the CommandBlock value, so kBlockSizes must keep the enum's order. kPlain gives
    // 0, so a plain command's arguments start at the first data byte.
    size_t start = kBlockSizes[static_cast<int>(command.block)];
    // A signed row with no fixed sub-command starts one byte earlier: 10 - 1 = 9. Its first
    // argument ("sub" in SignedCommand) therefore lands in the sub-command byte.
    if (command.block == B::kSignedNu && command.subCommand == kNoSubCommand) {
        --start;
    }
    // 33 - 16 = 17: byte 0 and the 16-byte signature come first, then the password argument fills
    // the block's last 16 bytes.
    if (command.block == B::kPassword) {
        start -= 16;  // the block's own password field is the first argument
    }
    return start;
}

// Header bytes plus every field's size. For example, ChangePassword gives 17 + 16 = 33, LocateSlot
// gives 0 + 3 = 3, and CreateVolume gives 0 + 1 + 1 + 16 + 8 + 1 + 1 + 1 + 1 = 30. kSignedNu
// blocks are never shorter than kSignedPadded. IdentifyDirectCommand compares this length exactly.
size_t DataLength(const DirectCommand& command) {
    size_t length = ArgumentsStart(command);
    for (int i = 0; i < CountFields(command); ++i) {
        length += FieldSize(command.fields[i]);
    }
    return command.block == B::kSignedNu ? std::max(length, kSignedPadded) : length;
}

// Writes one field at its offset in a buffer that EncodeDirectCommand has already zeroed. It
// returns false on a wrong kind of argument, a value out of range, an overlong text or unparsable
// text.
bool EncodeField(const CommandField& field, const CommandArg& arg, uint8_t* at) {
    size_t size = FieldSize(field);
    switch (field.type) {
        case F::kU8:
        case F::kU16:
        case F::kU32:
        case F::kU64:
            // A number field rejects an argument that carries text, and any value outside [min,
            // max]. An OP field has min equal to max, so only its own selector passes.
            if (!arg.text.empty() || arg.number < field.min || arg.number > field.max) {
                return false;
            }
            WriteLeN(at, arg.number, size);
            return true;
        case F::kText:
            // Room for the terminating zero the firmware expects.
            if (arg.text.size() >= size) {
                return false;
            }
            std::memcpy(at, arg.text.data(), arg.text.size());
            return true;
        case F::kPassword:
            // Unlike text, a password may fill all 16 bytes, because space padding replaces the
            // terminator.
            if (arg.text.size() > size) {
                return false;
            }
            std::memset(at, ' ', size);
            std::memcpy(at, arg.text.data(), arg.text.size());
            return true;
        case F::kIpv4: {
            uint8_t address[4];
            // Invalid dotted text fails the whole encode.
            if (!ParseIpv4Text(arg.text, address)) {
                return false;
            }
            std::memcpy(at, address, sizeof(address));
            return true;
        }
        case F::kBytes: {
            std::vector<uint8_t> bytes;
            // Decoded hex longer than the width fails. A shorter result leaves the remaining bytes
            // zero.
            if (!CStrUtil::ParseHex(arg.text, bytes) || bytes.size() > size) {
                return false;
            }
            std::copy(bytes.begin(), bytes.end(), at);
            return true;
        }
    }
    // Reached only for a type value the switch does not list.
    return false;
}

// Reverses EncodeField for one field read at its offset. It returns a number for number fields and
// text for all the others.
CommandArg DecodeField(const CommandField& field, const uint8_t* at) {
    size_t size = FieldSize(field);
    switch (field.type) {
        case F::kText:
            return ReadFixedText(at, size);
        case F::kPassword: {
            // Trailing spaces are the padding EncodeField adds. A password of all spaces gives
            // npos + 1 = 0, so the result is empty.
            std::string text(reinterpret_cast<const char*>(at), size);
            return text.substr(0, text.find_last_not_of(' ') + 1);
        }
        case F::kIpv4:
            return FormatIpv4Text(at);
        case F::kBytes: {
            // Trailing zero bytes are dropped, so hex that ended in 00 bytes decodes shorter than
            // it was given, for example "AB00" becomes "AB".
            size_t used = size;
            while (used > 0 && at[used - 1] == 0) {
                --used;
            }
            return CStrUtil::HexText(at, used);
        }
        default:
            // Every remaining type is a number field, read in its type's size.
            return ReadLeN(at, size);
    }
}

// This firmware's ranges; items 41 and 69, 70-73 and 145-147 are texts.
const ItemSetter kItemSetters[] = {
    {75, 1, 0, 1, 0},     {39, 1, 0, 3, 0},          {77, 1, 0, 1, 0},     {52, 1, 0, 2, 0},
    {42, 2, 1, 65535, 0}, {53, 2, 0, 3600, 0},       {78, 2, 0, 1440, 0},  {80, 1, 0, 1, 0},
    {59, 1, 0, 4, 0},     {107, 1, 0, 1, 0},         {106, 1, 0, 1, 0},    {137, 1, 0, 1, 0},
    {82, 1, 0, 1, 0},     {89, 1, 0, 3, 0},          {90, 1, 0, 3, 0},     {81, 1, 0, 1, 0},
    {61, 1, 0, 5, 0},     {40, 4, 0, 0xFFFFFFFF, 0}, {41, 0, 0, 0, 0},     {69, 0, 0, 0, 0},
    {64, 1, 0, 1, 0},     {37, 1, 0, 1, 0},          {98, 1, 0, 3, 0},     {38, 1, 0, 3, 0},
    {47, 2, 1, 65535, 0}, {48, 2, 1, 65535, 0},      {49, 2, 1, 65535, 0}, {70, 0, 0, 0, 0},
    {71, 0, 0, 0, 0},     {73, 0, 0, 0, 0},          {72, 0, 0, 0, 0},     {50, 1, 0, 3, 0},
    {148, 1, 0, 1, 0},    {145, 0, 0, 0, 0},         {146, 0, 0, 0, 0},    {147, 0, 0, 0, 0},
    {149, 1, 0, 2, 0},    {150, 1, 0, 2, 0},         {91, 1, 0, 23, 0},    {92, 1, 0, 59, 0},
    {144, 1, 0, 1, 0},    {27, 4, 0, 0xFFFFFFFF, 0}, {54, 1, 0, 1, 0},     {55, 1, 0, 1, 0},
    {56, 1, 0, 1, 0},     {57, 1, 0, 1, 0},          {58, 1, 0, 1, 0},     {62, 1, 0, 2, 0},
    {85, 1, 0, 1, 0},     {86, 1, 0, 1, 0},          {88, 1, 0, 1, 0},     {87, 1, 0, 1, 0},
    {83, 1, 0, 1, 0},     {95, 1, 0, 3, 0},          {96, 1, 0, 3, 0},     {100, 1, 0, 1, 0},
    {101, 1, 0, 1, 0},    {102, 1, 0, 1, 0},         {103, 1, 0, 1, 0},    {104, 1, 0, 1, 0},
    {108, 1, 0, 1, 0},    {114, 1, 0, 1, 0},         {115, 1, 0, 1, 0},    {76, 1, 0, 3, 0},
    {79, 1, 0, 3, 0},     {21, 4, 0, 1, 0x1},        {21, 4, 0, 1, 0x2},   {21, 4, 0, 1, 0x4},
    {21, 4, 0, 1, 0x8},   {22, 1, 0, 255, 0},        {23, 1, 0, 15, 0x0F}, {23, 1, 0, 15, 0xF0},
    {99, 1, 0, 1, 0},     {51, 1, 0, 3, 0},          {84, 1, 0, 1, 0},     {113, 1, 0, 1, 0},
    {130, 1, 0, 1, 0},    {119, 1, 0, 1, 0},         {120, 1, 0, 1, 0},    {122, 1, 0, 1, 0},
    {127, 1, 0, 1, 0},    {116, 1, 0, 1, 0},         {136, 1, 0, 1, 0},    {128, 1, 0, 1, 0},
    {132, 1, 0, 1, 0},    {133, 1, 0, 1, 0},         {134, 1, 0, 1, 0},    {118, 1, 0, 1, 0},
    {105, 1, 0, 1, 0},    {126, 1, 0, 1, 0},         {10, 1, 0, 1, 0},
};

// Both ends are included, so Range(54, 58) gives five items. If first is greater than last the
// result is empty.
std::vector<int> Range(int first, int last) {
    std::vector<int> items;
    for (int item = first; item <= last; ++item) {
        items.push_back(item);
    }
    return items;
}

// Concatenates the parts in the order given, keeping duplicates.
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> items;
    for (const std::vector<int>& part : parts) {
        items.insert(items.end(), part.begin(), part.end());
    }
    return items;
}

// Built on the first call as a function-local static. Within a group the item order is the record
// order that ItemGroupSize and ItemGroupOffset walk, so reordering a list moves every later
// offset.
const std::vector<ItemGroup>& Groups() {
    static const std::vector<ItemGroup> groups = {
        {"GetHardwareOptions", true, {30, 14, 15, 27, 42, 53, 78}},
        {"GetMailConfig", false, Join({{40, 41, 69}, Range(64, 68), {37, 97, 38, 98}})},
        {"GetClockConfig", false, {144, 93, 94, 91, 92}},
        {"GetAdvancedConfig", false,
         Join({Range(54, 58),
               {62, 85, 86, 99},
               Range(102, 104),
               Range(108, 110),
               {113, 119, 120, 122, 127, 128, 130},
               Range(132, 134)})},
        {"GetPowerConfig", false, {43, 76, 79}},
        {"GetFeatureBits", false, {21}},
        {"GetFeatureByte", false, {22}},
        {"GetFeatureFields", false, {23}},
        {"GetDisplayConfig", false, {19, 18}},
        {"GetControllerPassword", false, {74}},
        {"GetSedConfig", false, {84}},
    };
    return groups;
}

// An item's size in a group record: its largest size over the hardware classes.
size_t ItemRecordSize(int item) {
    // Using the largest size over all hardware classes gives one layout that fits every class. An
    // item with no settings row counts 0 and takes no space.
    const SettingsItemRow* row = FindSettingsItem(item);
    uint32_t size = 0;
    for (int hardwareClass = 0; row != nullptr && hardwareClass < kHardwareClasses; ++hardwareClass) {
        size = std::max(size, row->byClass[hardwareClass].size);
    }
    return size;
}

}  // namespace

// Exposes the whole table in declaration order, including the catch-all SignedCommand row.
std::span<const DirectCommand> DirectCommands() {
    return kDirectCommands;
}

// Exact, case-sensitive name match. The table's first row with that name wins.
const DirectCommand* FindDirectCommand(std::string_view name) {
    for (const DirectCommand& command : kDirectCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// The field list ends at the first field with a null name, or after kMaxCommandFields fields if
// none is null. Rows that list fewer fields leave the rest value-initialised, so their names are
// null.
int CountFields(const DirectCommand& command) {
    int count = 0;
    while (count < kMaxCommandFields && command.fields[count].name != nullptr) {
        ++count;
    }
    return count;
}

// Rows with a selector begin with the library-filled "op" field, so caller arguments map to fields
// from index 1.
int FirstCallerField(const DirectCommand& command) {
    return command.selector == kNoSelector ? 0 : 1;
}

// Number types are the ones shown as decimal and range-checked. Every other type travels as text.
bool IsNumberField(FieldType type) {
    return type == F::kU8 || type == F::kU16 || type == F::kU32 || type == F::kU64;
}

// The number of arguments must equal the fields the caller supplies. CreateVolume has 8 fields and
// a selector, so it needs exactly 7 arguments.
bool EncodeDirectCommand(const DirectCommand& command, const std::vector<CommandArg>& args,
                         std::vector<uint8_t>& data) {
    int fields = CountFields(command);
    int first = FirstCallerField(command);
    if (static_cast<int>(args.size()) != fields - first) {
        return false;
    }
    // Zero-filling first lets text terminators, unused hex bytes and signed padding come out as
    // zero without further writes.
    data.assign(DataLength(command), 0);
    switch (command.block) {
        case B::kPlain:
            break;
        case B::kSignedNu:
        case B::kSignedVo:
            // Signed header: byte 0 is 8, followed by the 8-byte signature that suits the block
            // kind.
            data[0] = 8;
            std::memcpy(data.data() + kSignedSignature,
                        command.block == B::kSignedNu ? kSignatureNu : kSignatureVo, 8);
            // A fixed sub-command is written here. Without one, the caller's first argument is
            // written into the same byte by the field loop.
            if (command.subCommand != kNoSubCommand) {
                data[kSignedSubCommand] = static_cast<uint8_t>(command.subCommand);
            }
            break;
        case B::kPassword:
            // Password header: byte 0 is 0x0F, followed by the 16-byte signature; the password
            // field then starts at offset 17.
            data[0] = 0x0F;
            std::memcpy(data.data() + 1, kPasswordSignature, 16);
            break;
    }
    // Fields are written back to back in row order. Before the first caller field, the row's
    // selector is passed as a number, so it goes through the same range check as every other
    // field.
    size_t offset = ArgumentsStart(command);
    for (int i = 0; i < fields; ++i) {
        CommandArg arg = i < first ? CommandArg(static_cast<uint64_t>(command.selector))
                                   : args[static_cast<size_t>(i - first)];
        if (!EncodeField(command.fields[i], arg, data.data() + offset)) {
            // On failure data is left partly written and must not be sent.
            return false;
        }
        offset += FieldSize(command.fields[i]);
    }
    return true;
}

// Takes the first row, in table order, whose code, exact data length, header bytes, fixed
// sub-command and selector byte all match. The catch-all SignedCommand row accepts any
// sub-command, so it sits after the named 0x1F rows.
const DirectCommand* IdentifyDirectCommand(uint8_t code, const uint8_t* data, size_t length) {
    for (const DirectCommand& command : kDirectCommands) {
        if (command.code != code || length != DataLength(command)) {
            continue;
        }
        bool signedBlock = command.block == B::kSignedNu || command.block == B::kSignedVo;
        // Header bytes are read only after the exact length check has passed for this row.
        if (signedBlock &&
            (data[0] != 8 ||
             std::memcmp(data + kSignedSignature, command.block == B::kSignedNu ? kSignatureNu : kSignatureVo,
                         8) != 0)) {
            continue;
        }
        if (command.block == B::kSignedNu && command.subCommand != kNoSubCommand &&
            data[kSignedSubCommand] != command.subCommand) {
            continue;
        }
        if (command.block == B::kPassword &&
            (data[0] != 0x0F || std::memcmp(data + 1, kPasswordSignature, 16) != 0)) {
            continue;
        }
        // For a plain row the selector sits at offset 0, because ArgumentsStart is 0.
        if (command.selector != kNoSelector && data[ArgumentsStart(command)] != command.selector) {
            continue;
        }
        return &command;
    }
    return nullptr;
}

// Reads the fields from the same offsets the encoder used and leaves out the selector field. It
// stops at the first field that would run past length, so a short block yields fewer arguments
// rather than failing.
std::vector<CommandArg> DecodeDirectCommand(const DirectCommand& command, const uint8_t* data,
                                            size_t length) {
    std::vector<CommandArg> args;
    size_t offset = ArgumentsStart(command);
    for (int i = 0; i < CountFields(command); ++i) {
        const CommandField& field = command.fields[i];
        if (offset + FieldSize(field) > length) {
            break;
        }
        if (i >= FirstCallerField(command)) {
            args.push_back(DecodeField(field, data + offset));
        }
        offset += FieldSize(field);
    }
    return args;
}

// Numbers are shown in decimal. Texts are returned as they are.
std::string FormatArg(FieldType type, const CommandArg& arg) {
    return IsNumberField(type) ? std::to_string(arg.number) : arg.text;
}

// Non-number text is accepted unchecked here and validated later by EncodeField. A field's range
// is likewise checked only on encode.
bool ParseArg(FieldType type, const std::string& text, CommandArg& arg) {
    if (!IsNumberField(type)) {
        arg = CommandArg(text);
        return true;
    }
    // A leading '-' is refused because strtoull would otherwise turn a negative number into a
    // large positive one.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 takes "0x1F" as 31, "010" as 8 and "10" as 10. Overflow sets errno, and any trailing
    // character leaves end short of the terminator; either one rejects the text.
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    arg = CommandArg(static_cast<uint64_t>(value));
    return true;
}

// Exposes the setter table in declaration order; an item can appear in more than one row.
std::span<const ItemSetter> ItemSetters() {
    return kItemSetters;
}

// Item 21 has four rows with masks 0x1, 0x2, 0x4 and 0x8, and item 23 has two. A mask of 0 returns
// the item's first row, for example the 0x1 row of item 21.
const ItemSetter* FindItemSetter(int item, uint32_t mask) {
    for (const ItemSetter& setter : kItemSetters) {
        if (setter.item == item && (mask == 0 || setter.mask == mask)) {
            return &setter;
        }
    }
    return nullptr;
}

std::span<const ItemGroup> ItemGroups() {
    return Groups();
}

// Exact name match over the groups. It returns null when no group has that name.
const ItemGroup* FindItemGroup(std::string_view name) {
    for (const ItemGroup& group : Groups()) {
        if (name == group.name) {
            return &group;
        }
    }
    return nullptr;
}

// The total size of a group's reply. GetHardwareOptions counts kSysInfoSize plus its seven item
// sizes; an unknown item adds 0.
size_t ItemGroupSize(const ItemGroup& group) {
    size_t size = group.afterSystemInfo ? kSysInfoSize : 0;
    for (int item : group.items) {
        size += ItemRecordSize(item);
    }
    return size;
}

// The offset of the item's first occurrence in the group's record, or -1 if the group lacks it.
// For GetClockConfig, item 91 sits after the sizes of items 144, 93 and 94.
long ItemGroupOffset(const ItemGroup& group, int item) {
    size_t offset = group.afterSystemInfo ? kSysInfoSize : 0;
    for (int member : group.items) {
        if (member == item) {
            return static_cast<long>(offset);
        }
        offset += ItemRecordSize(member);
    }
    return -1;
}

}  // namespace zym
