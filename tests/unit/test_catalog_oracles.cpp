// Literal oracles for the two tables the library and the simulator's firmware share: the
// settings item map (where each item lives per hardware class) and the management command
// catalogue (the data block and selector docs/commands.md fixes for each row). The
// expected addresses and bytes are written out here, so a row that both sides misread
// the same way still fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CZymlib.h"
#include "CommandCatalog.h"
#include "Firmware.h"
#include "LiteralBytes.h"
#include "Profile.h"
#include "SettingsItemMap.h"
#include "SimulatedFirmware.h"

using namespace zymresult;

namespace {

// ---- Settings item map -------------------------------------------------------------------

constexpr uint32_t kAbsent = 0;

struct SettingsRowCase {
    int item;
    uint32_t size;
    uint32_t address[4];  // per hardware class; kAbsent where the class lacks the item
};

// The controller family's rows, then the wider items of this firmware's free stretch.
const SettingsRowCase kSettingsRows[] = {
    {10, 1, {0x00C, 0x00C, 0x00C, 0x00C}},        {44, 4, {0x0DC, 0x0DC, 0x0DC, 0x0DC}},
    {45, 4, {0x0E0, 0x0E0, 0x0E0, 0x0E0}},        {46, 4, {0x0E4, 0x0E4, 0x0E4, 0x0E4}},
    {47, 2, {0x0E8, 0x0E8, 0x0E8, 0x0E8}},        {48, 2, {0x0EA, 0x0EA, 0x0EA, 0x0EA}},
    {49, 2, {0x0EC, 0x0EC, 0x0EC, 0x0EC}},        {50, 1, {0x0EE, 0x0EE, 0x0EE, 0x0EE}},
    {51, 1, {0x31D, kAbsent, kAbsent, kAbsent}},  {70, 16, {0x272, 0x272, 0x272, 0x272}},
    {71, 32, {0x282, 0xF04, 0x5504, 0x15284}},    {72, 32, {0x2A2, 0xF24, 0x5524, 0x152A4}},
    {73, 32, {0x2C2, 0xF44, 0x5544, 0x152C4}},    {74, 16, {0x2F0, 0xF6C, 0x556C, 0x152EC}},
    {140, 48, {0x400, kAbsent, 0x5635, 0x153B5}}, {141, 48, {0x430, kAbsent, 0x5665, 0x153E5}},
    {142, 48, {0x460, kAbsent, 0x5695, 0x15415}}, {148, 1, {0x594, kAbsent, 0x57C9, 0x15549}},
    {21, 4, {0x534, 0x534, 0x534, 0x534}},        {27, 4, {0x538, 0x538, 0x538, 0x538}},
    {40, 4, {0x53C, 0x53C, 0x53C, 0x53C}},        {42, 2, {0x540, 0x540, 0x540, 0x540}},
    {53, 2, {0x542, 0x542, 0x542, 0x542}},        {78, 2, {0x544, 0x544, 0x544, 0x544}},
    {41, 50, {0x546, 0x546, 0x546, 0x546}},       {69, 20, {0x578, 0x578, 0x578, 0x578}},
};

// Class 2 ends at 22,476 bytes and class 3 at 87,372 (docs/decisions.md).
const uint32_t kAreaSizes[4] = {0x600, 0x1000, 22476, 87372};

// Profiles that make the library work out each hardware class from the controller.
const char* const kClassProfiles[4] = {
    "hardware_class = 0\ngeneration = 2\nipv6 = NO\n",
    "hardware_class = 1\nipv6 = NO\n",
    "hardware_class = 2\n",
    "hardware_class = 3\n",
};

Bytes Le(uint32_t value, int size) {
    Bytes bytes;
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// A value that fills the item and tells its bytes apart.
Bytes Pattern(uint32_t size) {
    Bytes value;
    for (uint32_t i = 0; i < size; ++i) {
        value.push_back(static_cast<uint8_t>(0x31 + i % 40));
    }
    return value;
}

zymsim::ControllerProfile Profile(const std::string& keys) {
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    EXPECT_TRUE(zymsim::LoadProfileText("[controller0]\n" + keys, profiles, error)) << error;
    return profiles.empty() ? zymsim::ControllerProfile() : profiles[0];
}

// The firmware's reply payload to a literal request.
Bytes Ask(zymsim::CFirmware& firmware, uint8_t code, const Bytes& data) {
    Bytes frame = Cat({Hex("5E 01 61"), Le(static_cast<uint32_t>(data.size() + 1), 2), {code}, data, {0}});
    uint8_t sum = 0;
    for (size_t i = 3; i + 1 < frame.size(); ++i) {
        sum = static_cast<uint8_t>(sum + frame[i]);
    }
    frame.back() = sum;
    Bytes reply = firmware.Process(frame.data(), frame.size());
    return reply.size() >= 6 ? Bytes(reply.begin() + 5, reply.end() - 1) : Bytes();
}

const Bytes kSignedNu = Cat({{0x08}, Text("KoPiRaNu")});

TEST(SettingsMapOracle, AreaSizesPerClass) {
    for (int hardwareClass = 0; hardwareClass < 4; ++hardwareClass) {
        EXPECT_EQ(SettingsAreaSize(hardwareClass), kAreaSizes[hardwareClass]) << "class " << hardwareClass;
    }
}

TEST(SettingsMapOracle, RowsLandAtTheirLiteralAddresses) {
    for (int hardwareClass = 0; hardwareClass < 4; ++hardwareClass) {
        zymsim::CFirmware firmware(Profile(kClassProfiles[hardwareClass]));
        std::vector<SentCommand> sent;
        CBaseController library;
        ASSERT_EQ(library.Attach(SimulatedFirmwareTransport(firmware, &sent)), kOk);
        ASSERT_EQ(library.GetHardwareClass(), hardwareClass);

        for (const SettingsRowCase& row : kSettingsRows) {
            SCOPED_TRACE("item " + std::to_string(row.item) + ", class " + std::to_string(hardwareClass));
            uint32_t address = row.address[hardwareClass];
            SettingLocation location{};
            bool present = LocateSetting(row.item, hardwareClass, location);
            ASSERT_EQ(present, address != kAbsent);
            Bytes value = Pattern(row.size);
            sent.clear();
            int result = library.WriteSetting(row.item, value.data(), static_cast<int>(value.size()));
            if (address == kAbsent) {
                EXPECT_EQ(result, kNotAvailable);
                EXPECT_TRUE(sent.empty());
                continue;
            }
            EXPECT_EQ(location.address, address);
            EXPECT_EQ(location.size, row.size);

            // The library's write: 0x1F, sub-command 0x42, flag 1, 32-bit address, 16-bit
            // length, the bytes, all zero-padded to 1,023.
            ASSERT_EQ(result, kOk);
            ASSERT_FALSE(sent.empty());
            Bytes expected = Cat({kSignedNu, Hex("42 01"), Le(address, 4), Le(row.size, 2), value});
            expected.resize(1023, 0);
            EXPECT_EQ(sent.back().command, 0x1F);
            EXPECT_EQ(sent.back().data, expected) << FirstDifference(sent.back().data, expected);

            // The firmware put the bytes where the literal says: the 512-byte pages that
            // hold them, asked for with sub-command 0x40.
            Bytes pages;
            for (uint32_t page = address / 512; page <= (address + row.size - 1) / 512; ++page) {
                Bytes ask = Cat({kSignedNu, {0x40, 0x00, static_cast<uint8_t>(page)}});
                ask.resize(31, 0);
                Bytes content = Ask(firmware, 0x1F, ask);
                ASSERT_EQ(content.size(), 512u) << "page " << page;
                pages.insert(pages.end(), content.begin(), content.end());
            }
            Bytes stored(pages.begin() + address % 512, pages.begin() + address % 512 + row.size);
            EXPECT_EQ(stored, value) << FirstDifference(stored, value);

            // Both sides read the item back from there.
            Bytes simulated;
            ASSERT_TRUE(firmware.ReadSetting(row.item, simulated));
            EXPECT_EQ(simulated, value);
            uint8_t read[1024] = {};
            int length = 0;
            ASSERT_EQ(library.ReadSetting(row.item, read, length), kOk);
            EXPECT_EQ(Bytes(read, read + length), value);
        }
    }
}

// ---- Management command catalogue -----------------------------------------------------------

struct CatalogueCase {
    const char* name;
    uint8_t code;
    std::vector<zym::CommandArg> args;
    Bytes data;
};

Bytes SignedNuPadded(uint8_t sub, const Bytes& arguments) {
    Bytes data = Cat({kSignedNu, {sub}, arguments});
    data.resize(525, 0);
    return data;
}

const Bytes kSignedVo = Cat({{0x08}, Text("KoPiRaVo")});
const Bytes kPasswordBlock = Cat({{0x0F}, Text("KoPiRaNuVeSoLiX ")});

// Every row whose leading bytes docs/commands.md fixes: the password and signed blocks,
// the 0x1F maintenance sub-commands, and the selectors of codes shared by several rows
// (0, 1, ... in table order, ahead of the caller's arguments).
const CatalogueCase kCatalogue[] = {
    {"ChangePassword", 0x10, {"s3cret"}, Cat({kPasswordBlock, Text("s3cret"), Bytes(10, ' ')})},
    {"SetEnclosurePassword", 0xEF, {"abc"}, Cat({kPasswordBlock, Text("abc"), Bytes(13, ' ')})},
    {"BeginFirmwareUpdate", 0x11, {1024, 0xCBF43926u}, Cat({kSignedVo, Hex("00040000 2639F4CB")})},
    {"WriteFirmwareBlock", 0x12, {512, 2, "a5b6"}, Cat({kSignedVo, Hex("00020000 0200 A5B6"), Zeros(510)})},
    {"CommitFirmwareUpdate", 0x17, {0xCBF43926u}, Cat({kSignedVo, Hex("2639F4CB")})},
    {"FlushCache", 0x1F, {}, SignedNuPadded(0x07, {})},
    {"RestartController", 0x1F, {3}, SignedNuPadded(0x08, {3})},
    {"ShutdownController", 0x1F, {}, SignedNuPadded(0x0A, {})},
    {"ResetToDefaults", 0x1F, {}, SignedNuPadded(0x0B, {})},
    {"SaveConfigToDisks", 0x1F, {}, SignedNuPadded(0x0C, {})},
    {"RestoreConfigFromDisks", 0x1F, {}, SignedNuPadded(0x0D, {})},
    {"ClearConfigOnDisks", 0x1F, {1, 9}, SignedNuPadded(0x0E, {1, 9})},
    {"SignedCommand", 0x1F, {0x30, "0102"}, SignedNuPadded(0x30, {1, 2})},
    {"CreateVolume",
     0x40,
     {0, "Data", 0x100, 5, 3, 0, 1},
     Cat({{0, 0}, Text("Data"), Zeros(12), Hex("0001000000000000 05 03 00 01")})},
    {"CreateSpannedVolume",
     0x40,
     {3, "Span", 0x100, 1},
     Cat({Hex("01 03000000"), Text("Span"), Zeros(12), Hex("0001000000000000 01")})},
    {"ModifyVolume", 0x41, {7, 1, 0, 1}, Hex("00 07 01 00 01")},
    {"RenameVolume", 0x41, {7, "New"}, Cat({Hex("01 07"), Text("New"), Zeros(13)})},
    {"DeleteVolume", 0x42, {7}, Hex("00 07")},
    {"DeleteRaidSetVolumes", 0x42, {2}, Hex("01 02")},
    {"StartVolumeCheck", 0x43, {7, 1}, Hex("00 07 01")},
    {"StopVolumeCheck", 0x43, {7}, Hex("01 07")},
    {"ProtectVolume", 0x46, {7}, Hex("00 07")},
    {"UnprotectVolume", 0x46, {7}, Hex("01 07")},
    {"SetVolumeWriteBack", 0x47, {7}, Hex("00 07")},
    {"SetVolumeWriteThrough", 0x47, {7}, Hex("01 07")},
    {"CreateGlobalHotSpare", 0x50, {1, 2}, Hex("00 01 02")},
    {"CreateDedicatedHotSpare", 0x50, {1, 2, 3}, Hex("01 01 02 03")},
    {"IdentifyDriveOn", 0x52, {1, 2}, Hex("00 01 02")},
    {"IdentifyDriveOff", 0x52, {1, 2}, Hex("01 01 02")},
    {"OfflineDrive", 0x54, {1, 2}, Hex("00 01 02")},
    {"OnlineDrive", 0x54, {1, 2}, Hex("01 01 02")},
    {"CreatePassThroughDisk", 0x55, {1, 2, 0, 3, 4}, Hex("00 01 02 00 03 04")},
    {"DeletePassThroughDisk", 0x55, {1, 2}, Hex("01 01 02")},
    {"CreateSedKey", 0x5A, {"k"}, Cat({{0}, Text("k"), Zeros(31)})},
    {"ChangeSedKey", 0x5A, {"k", "m"}, Cat({{1}, Text("k"), Zeros(31), Text("m"), Zeros(31)})},
    {"DeleteSedKey", 0x5A, {"k"}, Cat({{2}, Text("k"), Zeros(31)})},
    {"LockSedDrive", 0x5A, {1, 2}, Hex("03 01 02")},
    {"UnlockSedDrive", 0x5A, {1, 2, "k"}, Cat({Hex("04 01 02"), Text("k"), Zeros(31)})},
    {"EraseSedDrive", 0x5A, {1, 2, "p"}, Cat({Hex("05 01 02"), Text("p"), Zeros(31)})},
    {"ImportSedKey", 0x5A, {"k"}, Cat({{6}, Text("k"), Zeros(31)})},
    {"ForgetForeignSedKeys", 0x5A, {}, Hex("07")},
};

TEST(CatalogueOracle, FixedRowsEncodeAndDecodeAsWritten) {
    zymsim::CFirmware firmware(Profile("serial = Z1\n"));
    std::vector<SentCommand> sent;
    CBaseController library;
    ASSERT_EQ(library.Attach(SimulatedFirmwareTransport(firmware, &sent)), kOk);

    for (const CatalogueCase& c : kCatalogue) {
        SCOPED_TRACE(c.name);
        const zym::DirectCommand* row = zym::FindDirectCommand(c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, c.code);

        Bytes encoded;
        ASSERT_TRUE(zym::EncodeDirectCommand(*row, c.args, encoded));
        EXPECT_EQ(encoded, c.data) << FirstDifference(encoded, c.data);

        // What the library puts on the wire for the row.
        sent.clear();
        (void)library.RunDirectCommand(c.name,
                                       c.args);  // the firmware may refuse; the request is what counts
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().command, c.code);
        EXPECT_EQ(sent.front().data, c.data) << FirstDifference(sent.front().data, c.data);

        // The firmware's side takes the literal as this row, with these arguments.
        const zym::DirectCommand* found = zym::IdentifyDirectCommand(c.code, c.data.data(), c.data.size());
        ASSERT_EQ(found, row) << "taken for " << (found != nullptr ? found->name : "nothing");
        std::vector<zym::CommandArg> decoded = zym::DecodeDirectCommand(*row, c.data.data(), c.data.size());
        ASSERT_EQ(decoded.size(), c.args.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i].number, c.args[i].number) << "argument " << i;
            EXPECT_EQ(decoded[i].text, c.args[i].text) << "argument " << i;
        }
    }
}

TEST(CatalogueOracle, DiagnosticLogHasItsOwnReplyCapacity) {
    const zym::DirectCommand* row = zym::FindDirectCommand("ReadDiagnosticLog");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, 0x36);
    EXPECT_EQ(row->replyCapacity, 10240);
    EXPECT_EQ(zym::FindDirectCommand("DeleteRaidSet")->replyCapacity, 2048);
}

}  // namespace
