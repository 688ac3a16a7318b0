// The management command catalogue, its setters and readers, the firmware image update
// and the encryption key file: tables on their own, then the library against the
// simulator's firmware run in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CZymlib.h"
#include "Firmware.h"
#include "KeyFile.h"
#include "Profile.h"
#include "Random.h"
#include "SettingsItemMap.h"
#include "SimulatedFirmware.h"

using namespace zymresult;
using zymsim::CFirmware;
using zymsim::ControllerProfile;
using Bytes = std::vector<uint8_t>;

namespace {

// The text's characters as bytes, with no terminating zero.
Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Random bytes played from a script, for keys that can be predicted.
zym::RandomSource Scripted(Bytes bytes, size_t* used = nullptr) {
    // The position sits behind a shared pointer, so copies of the returned function move through
    // one script together. After each request that is fully served, used holds the total number of
    // bytes taken so far.
    auto position = std::make_shared<size_t>(0);
    return [bytes = std::move(bytes), position, used](uint8_t* out, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (*position >= bytes.size()) {
                // The source runs dry partway through a request: it returns false, and the bytes
                // already placed in out stay there.
                return false;
            }
            out[i] = bytes[(*position)++];
        }
        if (used != nullptr) {
            *used = *position;
        }
        return true;
    };
}

// ---- Key file --------------------------------------------------------------------

TEST(KeyFile, Crc32OfTheCheckValueAndTheEmptyFile) {
    const char check[] = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789". No bytes give 0.
    EXPECT_EQ(zym::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(zym::Crc32(nullptr, 0), 0u);

    // With no entries the file is 68 bytes. The 56-byte header text is padded with spaces, the
    // word at 56 is 0, the word at 60 is the total length, and the CRC of the first 64 bytes ends
    // the file.
    Bytes file = zym::BuildKeyFile({});
    ASSERT_EQ(file.size(), 68u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 56), "ZymEncryptionKeyFile" + std::string(36, ' '));
    EXPECT_EQ(ReadLe32(file.data() + 56), 0u);
    EXPECT_EQ(ReadLe32(file.data() + 60), 68u);
    EXPECT_EQ(ReadLe32(file.data() + 64), zym::Crc32(file.data(), 64));
}

TEST(KeyFile, EntriesFollowTheHeaderAndTheCrcCoversThem) {
    zym::KeyFileEntry entry;
    std::memcpy(entry.volumeName, "Secure-Vol", 10);
    std::memcpy(entry.identification, "Z1880A00010003", 14);
    entry.keyType = 3;
    entry.key = std::string(32, 'k');
    Bytes file = zym::BuildKeyFile({entry, entry});
    // Each entry is 16 bytes of name, 16 of identification, 2 of type, 2 of key length and then
    // the key. With a 32-byte key that is 68 bytes, so the file is 64 + 136 + 4 = 204.
    size_t entrySize = 16 + 16 + 2 + 2 + 32;
    ASSERT_EQ(file.size(), 64 + 2 * entrySize + 4);
    EXPECT_EQ(ReadLe32(file.data() + 60), file.size());
    const uint8_t* second = file.data() + 64 + entrySize;
    // Reading as C strings shows the names are zero-padded inside their 16-byte fields.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second)), "Secure-Vol");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 16)), "Z1880A00010003");
    EXPECT_EQ(ReadLe16(second + 32), 3);
    EXPECT_EQ(ReadLe16(second + 34), 32);
    EXPECT_EQ(std::string(second + 36, second + 68), std::string(32, 'k'));
    EXPECT_EQ(ReadLe32(file.data() + file.size() - 4), zym::Crc32(file.data(), file.size() - 4));
}

TEST(KeyFile, KeyLengthByType) {
    // Types outside 0 to 3, such as 4 and -1, give -1.
    const std::pair<int, int> cases[] = {{0, 256}, {1, 64}, {2, 256}, {3, 32}, {4, -1}, {-1, -1}};
    for (auto [type, length] : cases) {
        EXPECT_EQ(zym::KeyLengthForType(type), length) << "type " << type;
    }
}

TEST(KeyFile, KeyCharactersCapitalAndSpaceFollowTheDraws) {
    // 256 letters: 'a' + byte % 26 for bytes below 234; 234 and above are drawn again
    // (they would favour the first letters). Then the space position, 255 drawn again.
    Bytes draws;
    for (int i = 0; i < 256; ++i) {
        if (i == 1) {
            draws.push_back(250);  // biased: redrawn
        }
        // Letter i's byte is i % 26 + 26 * (i % 9). Its largest value is 25 + 208 = 233, below the
        // redraw limit of 234, and byte % 26 is still i % 26. The letters therefore run a, b, c
        // and so on.
        draws.push_back(static_cast<uint8_t>(i % 26 + 26 * (i % 9)));
    }
    draws.push_back(255);  // redrawn
    draws.push_back(5);    // space at 5
    size_t used = 0;
    std::string key;
    ASSERT_TRUE(zym::MakeVolumeKey(32, Scripted(draws, &used), key));
    // 256 letters are drawn even for a 32-character key, so all 258 draws are used: 256 letters,
    // the 250, and the 255.
    EXPECT_EQ(used, draws.size());
    // The first letter is capitalised, and the position draw of 5 replaces 'f' at index 5 with the
    // space.
    EXPECT_EQ(key, "Abcde ghijklmnopqrstuvwxyzabcdef");

    // A position draw of 0 puts the space at 1, never over the capital.
    draws.back() = 0;
    // Position draw 0 puts the space at index 1. Index 2 still holds the third letter drawn, 'c'.
    ASSERT_TRUE(zym::MakeVolumeKey(64, Scripted(draws), key));
    EXPECT_EQ(key.substr(0, 3), "A c");
    EXPECT_EQ(key.size(), 64u);
    // A space past the key's length leaves it all letters.
    draws.back() = 200;
    ASSERT_TRUE(zym::MakeVolumeKey(32, Scripted(draws), key));
    EXPECT_EQ(key.find(' '), std::string::npos);

    // 100 bytes run out before the 256 letter draws are done, so the key is refused.
    EXPECT_FALSE(zym::MakeVolumeKey(32, Scripted(Bytes(100, 1)), key));  // the source ran dry
}

TEST(KeyFile, KernelKeysDifferAndKeepTheAlphabet) {
    std::string first;
    std::string second;
    // FillRandom draws from the system. Two 256-character keys differing shows the draws are not
    // fixed, and the checks below hold the key's alphabet: a capital first, one space, and
    // lowercase letters otherwise.
    ASSERT_TRUE(zym::MakeVolumeKey(256, FillRandom, first));
    ASSERT_TRUE(zym::MakeVolumeKey(256, FillRandom, second));
    EXPECT_NE(first, second);
    EXPECT_TRUE(first[0] >= 'A' && first[0] <= 'Z');
    EXPECT_EQ(std::count(first.begin(), first.end(), ' '), 1);
    for (char c : first.substr(1)) {
        EXPECT_TRUE(c == ' ' || (c >= 'a' && c <= 'z')) << c;
    }
}

// ---- Direct command layouts --------------------------------------------------------

struct EncodeCase {
    const char* name;
    std::vector<zym::CommandArg> args;
    Bytes expected;  // empty: refused
};

// Builds a signed command: the byte 8, the signature's characters, a sub-code byte when sub >= 0,
// and the arguments, zero-filled up to padded bytes. For FlushCache that is 1 + 8 + 1 = 10 bytes
// grown to 525. A padded of 0 adds nothing.
Bytes Signed(const char* signature, int sub, Bytes arguments, size_t padded) {
    Bytes data = Cat({{8}, Ascii(signature)});
    if (sub >= 0) {
        data.push_back(static_cast<uint8_t>(sub));
    }
    data = Cat({data, arguments});
    data.resize(std::max(padded, data.size()), 0);
    return data;
}

TEST(DirectCommands, DataLayouts) {
    // The raid set byte comes first, then a 16-byte name field: "Archive" takes 7 bytes and 9
    // zeros follow.
    Bytes archive = Cat({{3}, Ascii("Archive"), Bytes(9, 0)});
    const EncodeCase cases[] = {
        {"RenameRaidSet", {3, "Archive"}, archive},
        {"RenameRaidSet", {3, "Sixteen-chars-xx"}, {}},  // no room for the terminating zero
        {"RenameRaidSet", {128, "Archive"}, {}},
        {"RenameRaidSet", {3}, {}},
        {"DeleteVolume", {7}, {0, 7}},
        {"DeleteRaidSetVolumes", {2}, {1, 2}},
        {"EraseSedDrive", {1, 4, "PSID"}, Cat({{5, 1, 4}, Ascii("PSID"), Bytes(28, 0)})},
        {"SetHttpPort", {0}, {}},
        {"SetHttpPort", {8080}, {0x90, 0x1F}},
        {"SetIpAddress",
         {"10.0.0.5", "255.255.255.0", "10.0.0.1"},
         {10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1}},
        {"SetIpAddress", {"10.0.0", "255.255.255.0", "10.0.0.1"}, {}},
        {"ExpandVolume", {2, 0x0102030405ULL}, {2, 5, 4, 3, 2, 1, 0, 0, 0}},
        {"ChangePassword", {"abc"}, Cat({{0x0F}, Ascii("KoPiRaNuVeSoLiX "), Ascii("abc"), Bytes(13, ' ')})},
        {"ChangePassword", {"seventeen-chars-x"}, {}},
        {"CommitFirmwareUpdate", {0x11223344}, Signed("KoPiRaVo", -1, {0x44, 0x33, 0x22, 0x11}, 0)},
        {"FlushCache", {}, Signed("KoPiRaNu", 0x07, {}, 525)},
        {"ClearConfigOnDisks", {1, 9}, Signed("KoPiRaNu", 0x0E, {1, 9}, 525)},
        {"SignedCommand", {0x30, "0102"}, Signed("KoPiRaNu", 0x30, {1, 2}, 525)},
        {"SignedCommand", {0x30, "0g"}, {}},
        {"WriteFirmwareBlock", {0, 0, "00"}, {}},  // an empty block
    };
    // A case with empty expected bytes must be refused. Every other case must encode to exactly
    // its bytes; 8080 is 0x1F90, stored low byte first as 90 1F.
    for (const EncodeCase& c : cases) {
        const zym::DirectCommand* command = zym::FindDirectCommand(c.name);
        ASSERT_NE(command, nullptr) << c.name;
        Bytes data;
        bool encoded = zym::EncodeDirectCommand(*command, c.args, data);
        EXPECT_EQ(encoded, !c.expected.empty()) << c.name;
        if (encoded) {
            EXPECT_EQ(data, c.expected) << c.name;
        }
    }
}

// Arguments every field takes: the smallest number, a short text.
std::vector<zym::CommandArg> SampleArgs(const zym::DirectCommand& command) {
    std::vector<zym::CommandArg> args;
    // Fields before FirstCallerField are not supplied by the caller, so samples start there. A
    // number field gets min + 1 when its range has room, and min otherwise.
    for (int i = zym::FirstCallerField(command); i < zym::CountFields(command); ++i) {
        const zym::CommandField& field = command.fields[i];
        switch (field.type) {
            case zym::FieldType::kIpv4:
                args.emplace_back("10.1.2.3");
                break;
            case zym::FieldType::kBytes:
                args.emplace_back("a5");
                break;
            case zym::FieldType::kText:
            case zym::FieldType::kPassword:
                args.emplace_back(std::string("t") + std::to_string(i));
                break;
            default:
                args.emplace_back(field.max > field.min ? field.min + 1 : field.min);
        }
    }
    return args;
}

// Every row, encoded, is recognised by the firmware's side as itself, with its arguments:
// no two rows can be mistaken for each other.
TEST(DirectCommands, EveryRowIsToldApartAndDecodedBack) {
    // Each row goes through an encode, identify and decode round trip. Identifying the bytes must
    // lead back to the very same row.
    for (const zym::DirectCommand& command : zym::DirectCommands()) {
        std::vector<zym::CommandArg> args = SampleArgs(command);
        Bytes data;
        ASSERT_TRUE(zym::EncodeDirectCommand(command, args, data)) << command.name;
        const zym::DirectCommand* found = zym::IdentifyDirectCommand(command.code, data.data(), data.size());
        ASSERT_EQ(found, &command) << command.name << " taken for " << (found ? found->name : "nothing");
        std::vector<zym::CommandArg> decoded = zym::DecodeDirectCommand(command, data.data(), data.size());
        ASSERT_EQ(decoded.size(), args.size()) << command.name;
        for (size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(decoded[i].number, args[i].number) << command.name << " field " << i;
            EXPECT_EQ(decoded[i].text, args[i].text) << command.name << " field " << i;
        }
        if (data.empty()) {
            continue;
        }
        // Removing the last byte must make the bytes unrecognisable, so identification depends on
        // the exact length too. Rows that encode to nothing have no byte to remove and are skipped
        // above.
        data.pop_back();
        EXPECT_EQ(zym::IdentifyDirectCommand(command.code, data.data(), data.size()), nullptr)
            << command.name;
    }
}

// ---- The library against the simulated firmware ---------------------------------------

ControllerProfile Profile(const std::string& keys) {
    // Parses one [controller0] section. If parsing fails, the expectation fails and a default
    // profile is returned, so the test goes on.
    std::vector<ControllerProfile> profiles;
    std::string error;
    EXPECT_TRUE(zymsim::LoadProfileText("[controller0]\n" + keys, profiles, error)) << error;
    return profiles.empty() ? ControllerProfile() : profiles[0];
}

// Three volumes on raid set 0. The two named Secure carry extra fields, and they are the ones the
// key export below finds.
const char kCurrent[] =
    "serial = Z1880A0001\nraidset_0 = RS0,4\nvolume_0 = Plain,0,100\nvolume_1 = Secure-A,0,100,5,0,0,0x8000\n"
    "volume_2 = Secure-B,0,100,5,0,0,0x40008000\n";

class CatalogTest : public ::testing::Test {
protected:
    // Each call builds a fresh simulated firmware and controller, so no state carries over between
    // profiles. The attach exchange is then cleared from sent, so later checks see only the test's
    // own commands.
    void Attach(const std::string& keys) {
        firmware = std::make_unique<CFirmware>(Profile(keys));
        controller = std::make_unique<CBaseController>();
        ASSERT_EQ(controller->Attach(SimulatedFirmwareTransport(*firmware, &sent)), kOk);
        sent.clear();
    }

    // Reads an item's raw bytes straight from the simulated firmware, not through the library.
    Bytes Setting(int item) const {
        Bytes bytes;
        EXPECT_TRUE(firmware->ReadSetting(item, bytes)) << item;
        return bytes;
    }

    std::string LastJournalLine() const {
        return firmware->Journal().empty() ? "" : firmware->Journal().back();
    }

    std::unique_ptr<CFirmware> firmware;
    std::unique_ptr<CBaseController> controller;
    std::vector<SentCommand> sent;
};

TEST_F(CatalogTest, DirectCommandsReachTheFirmwareWithTheirArguments) {
    Attach(kCurrent);
    EXPECT_EQ(controller->RunDirectCommand("RenameRaidSet", {0, "Archive"}), kOk);
    // The journal line shows the arguments as the firmware decoded them.
    EXPECT_EQ(LastJournalLine(), "RenameRaidSet raidset=0 name=Archive");
    EXPECT_EQ(controller->RunDirectCommand("SetIpAddress", {"10.0.0.5", "255.255.0.0", "10.0.0.1"}), kOk);
    EXPECT_EQ(LastJournalLine(), "SetIpAddress address=10.0.0.5 mask=255.255.0.0 gateway=10.0.0.1");
    EXPECT_EQ(controller->RunDirectCommand("RestartController", {3}), kOk);
    EXPECT_EQ(LastJournalLine(), "RestartController delay=3");

    // A bad argument or an unknown name is refused before anything is sent.
    sent.clear();
    // A delay of 61 is outside the command's range. Like the unknown name, it is refused while
    // sent stays empty.
    EXPECT_EQ(controller->RunDirectCommand("RestartController", {61}), kInvalidArgument);
    EXPECT_EQ(controller->RunDirectCommand("NoSuchCommand", {}), kInvalidArgument);
    EXPECT_TRUE(sent.empty());

    // The diagnostic log comes back in the 10,240-byte reply.
    Bytes log;
    EXPECT_EQ(controller->RunDirectCommand("ReadDiagnosticLog", {}, &log), kOk);
    EXPECT_NE(std::string(log.begin(), log.end()).find("RenameRaidSet raidset=0 name=Archive\n"),
              std::string::npos);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().timeoutMs, 0u);  // asked with no budget: only a ready reply counts
}

TEST_F(CatalogTest, AnEnclosureTakesOnlyItsOwnCommands) {
    // In the enclosure profile, the controller password goes out as the enclosure's command. A
    // raid set command gives kNotAvailable and sends nothing.
    Attach("kind = jbod\nproduct = Norla JBOD Subsystem\nmodel = ZYM-8016\n");
    ASSERT_TRUE(controller->IsJbod());
    EXPECT_EQ(controller->SetControllerPassword("shelf"), kOk);
    EXPECT_EQ(LastJournalLine(), "SetEnclosurePassword password=shelf");
    EXPECT_EQ(Setting(settings_item::kPassword), Ascii("shelf           "));
    Bytes status;
    EXPECT_EQ(controller->RunDirectCommand("GetExpanderStatus", {}, &status), kOk);
    EXPECT_EQ(status.size(), 16u);
    sent.clear();
    EXPECT_EQ(controller->RunDirectCommand("RenameRaidSet", {0, "x"}), kNotAvailable);
    EXPECT_TRUE(sent.empty());
}

TEST_F(CatalogTest, FirmwareImageGoesInBlocksAndIsChecked) {
    Attach(kCurrent);
    Bytes image(1300);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    image.back() = 0;  // a zero at the end must survive the block encoding
    std::string path = ::testing::TempDir() + "/zym-image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // The image file is read, sent in blocks and committed, and the firmware ends up holding
    // exactly the file's bytes.
    EXPECT_EQ(controller->UpdateFirmware(path.c_str()), kOk);
    EXPECT_EQ(firmware->FirmwareImage(), image);
    size_t blocks = 0;
    for (const std::string& line : firmware->Journal()) {
        blocks += line.rfind("WriteFirmwareBlock", 0) == 0;
    }
    EXPECT_EQ(blocks, 3u);  // 512 + 512 + 276

    // A commit whose checksum does not match is refused with the firmware's 'N'.
    EXPECT_EQ(controller->RunDirectCommand("BeginFirmwareUpdate", {4, 1234}), kOk);
    EXPECT_EQ(controller->RunDirectCommand("WriteFirmwareBlock", {0, 4, "01020304"}), kOk);
    EXPECT_EQ(controller->RunDirectCommand("CommitFirmwareUpdate", {1234}), zym::kStatusRefused);
    EXPECT_EQ(firmware->FirmwareImage(), image);

    EXPECT_EQ(controller->UpdateFirmware("/nonexistent/image.bin"), kInvalidArgument);
    std::remove(path.c_str());

    Attach(std::string(kCurrent) + "firmware = V1.42\n");
    // The file was removed two lines up, yet the result is kNotAvailable, not kInvalidArgument.
    // The firmware version is checked before the file is opened.
    EXPECT_EQ(controller->UpdateFirmware(path.c_str()), kNotAvailable);
}

TEST_F(CatalogTest, SettersCheckRangesAndWriteTheirItems) {
    Attach(kCurrent);
    // Item 75 takes only 0 or 1. Item 42 is two bytes, so 300 becomes 2C 01, and 0 is below its
    // range. Item 27 is four bytes, stored low byte first.
    EXPECT_EQ(controller->SetItem(75, 1), kOk);
    EXPECT_EQ(Setting(75), Bytes{1});
    EXPECT_EQ(controller->SetItem(75, 2), kInvalidArgument);
    EXPECT_EQ(controller->SetItem(42, 300), kOk);
    EXPECT_EQ(Setting(42), (Bytes{0x2C, 0x01}));
    EXPECT_EQ(controller->SetItem(42, 0), kInvalidArgument);
    EXPECT_EQ(controller->SetItem(27, 0xA1B2C3D4), kOk);
    EXPECT_EQ(Setting(27), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    // The trap port for index 2 goes to item 49: 1162 is 0x048A, stored as 8A 04.
    EXPECT_EQ(controller->SetTrapPort(2, 1162), kOk);
    EXPECT_EQ(Setting(49), (Bytes{0x8A, 0x04}));
    EXPECT_EQ(controller->SetControllerMode(1), kOk);
    EXPECT_EQ(Setting(settings_item::kControllerMode), Bytes{1});
    EXPECT_EQ(controller->SetControllerMode(2), kInvalidArgument);
    EXPECT_EQ(controller->SetItem(999, 0), kInvalidArgument);
    EXPECT_EQ(controller->SetItem(70, 1), kInvalidArgument);  // a text item

    // Bit setters change their own bits and keep the others.
    EXPECT_EQ(controller->SetItem(21, 1, 0x4), kOk);
    EXPECT_EQ(controller->SetItem(21, 1, 0x1), kOk);
    EXPECT_EQ(Setting(21), (Bytes{0x05, 0, 0, 0}));
    EXPECT_EQ(controller->SetItem(21, 0, 0x4), kOk);
    EXPECT_EQ(Setting(21), (Bytes{0x01, 0, 0, 0}));
    EXPECT_EQ(controller->SetItem(21, 1, 0x10), kInvalidArgument);  // no setter owns that bit
    // The value is shifted into its mask: 9 under 0xF0 gives 0x90, 3 under 0x0F gives 0x03, and
    // together they make 0x93.
    EXPECT_EQ(controller->SetItem(23, 9, 0xF0), kOk);
    EXPECT_EQ(controller->SetItem(23, 3, 0x0F), kOk);
    EXPECT_EQ(Setting(23), Bytes{0x93});

    // Texts fill their item and clear the rest; together, nothing is written unless all fit.
    EXPECT_EQ(controller->SetItemTexts({{41, "smtp.example.org"}, {69, "raid-1"}}), kOk);
    Bytes server = Ascii("smtp.example.org");
    server.resize(50, 0);
    EXPECT_EQ(Setting(41), server);
    EXPECT_EQ(controller->SetItemTexts({{69, "other"}, {41, std::string(50, 'x').c_str()}}),
              kInvalidArgument);
    // Fifty 'x' characters do not fit item 41, so the whole call is refused and item 69 keeps
    // "raid-1".
    EXPECT_EQ(Setting(69).front(), 'r');
    // 4 is outside item 38's range, so item 98 is not written either and stays 0.
    EXPECT_EQ(controller->SetItems({{98, 2}, {38, 4}}), kInvalidArgument);
    EXPECT_EQ(Setting(98), Bytes{0});
    EXPECT_EQ(controller->SetItems({{98, 2}, {38, 3}}), kOk);
    EXPECT_EQ(Setting(38), Bytes{3});

    EXPECT_EQ(controller->SetControllerPassword("secret"), kOk);
    // The password is padded with spaces to 16 bytes. 17 characters are refused.
    EXPECT_EQ(Setting(settings_item::kPassword), Ascii("secret          "));
    EXPECT_EQ(controller->SetControllerPassword("seventeen-chars-x"), kInvalidArgument);
}

TEST_F(CatalogTest, TrapDestinationFollowsTheLayout) {
    Attach(kCurrent);  // generation 3 with the extended layout
    // In this layout the destination is stored as text in a 48-byte zero-padded item. Index 3 is
    // refused.
    EXPECT_EQ(controller->SetTrapDestination(1, "traps.example.org"), kOk);
    Bytes text = Ascii("traps.example.org");
    text.resize(48, 0);
    EXPECT_EQ(Setting(settings_item::kTrapText1 + 1), text);
    EXPECT_EQ(controller->SetTrapDestination(3, "10.0.0.1"), kInvalidArgument);

    Attach("hardware_class = 0\ngeneration = 2\nipv6 = NO\nfirmware = V1.49\n");
    // This profile stores destinations as four address bytes, so a host name is refused.
    EXPECT_EQ(controller->SetTrapDestination(2, "192.168.7.9"), kOk);
    EXPECT_EQ(Setting(settings_item::kTrapIp1 + 2), (Bytes{192, 168, 7, 9}));
    EXPECT_EQ(controller->SetTrapDestination(0, "traps.example.org"), kInvalidArgument);

    Attach("network = NO\n");
    // A profile without networking has no trap destinations at all.
    EXPECT_EQ(controller->SetTrapDestination(0, "10.0.0.1"), kNotAvailable);
}

TEST_F(CatalogTest, ReadersGatherItemsAndLeaveMissingOnesAlone) {
    Attach(kCurrent);
    ASSERT_EQ(controller->SetItems({{91, 23}, {92, 59}}), kOk);
    const zym::ItemGroup* clock = zym::FindItemGroup("GetClockConfig");
    ASSERT_NE(clock, nullptr);
    // The record starts as 0xEE, so the checks show which bytes the read filled. A buffer one byte
    // short of ItemGroupSize is refused.
    Bytes record(zym::ItemGroupSize(*clock), 0xEE);
    EXPECT_EQ(controller->ReadItemGroup(*clock, record.data(), record.size()), kOk);
    EXPECT_EQ(record[static_cast<size_t>(zym::ItemGroupOffset(*clock, 91))], 23);
    EXPECT_EQ(record[static_cast<size_t>(zym::ItemGroupOffset(*clock, 92))], 59);
    EXPECT_EQ(controller->ReadItemGroup(*clock, record.data(), record.size() - 1), kInvalidArgument);

    const zym::ItemGroup* hardware = zym::FindItemGroup("GetHardwareOptions");
    ASSERT_NE(hardware, nullptr);
    record.assign(zym::ItemGroupSize(*hardware), 0xEE);
    EXPECT_EQ(controller->ReadItemGroup(*hardware, record.data(), record.size()), kOk);
    // The hardware group opens with the system information record, and item 30 follows right after
    // it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + zym::kSysInfoSerial)), "Z1880A0001");
    EXPECT_EQ(static_cast<size_t>(zym::ItemGroupOffset(*hardware, 30)), zym::kSysInfoSize);

    // Firmware without settings reads: every item's field keeps the caller's bytes.
    Attach("firmware = V1.42\n");
    record.assign(zym::ItemGroupSize(*clock), 0xEE);
    EXPECT_EQ(controller->ReadItemGroup(*clock, record.data(), record.size()), kOk);
    EXPECT_EQ(record, Bytes(record.size(), 0xEE));
}

TEST_F(CatalogTest, InventoryGathersInquiryDisksAndVolumes) {
    // Adds an enclosure and one disk. The inquiry data starts with the enclosure vendor, and the
    // volume list starts with its count of 3.
    Attach(std::string(kCurrent) + "enclosure_0 = Norla,SAS Expander,0100,2,8\ndisk_0_1 = sas,M1,S1,100\n");
    ControllerInventory inventory;
    ASSERT_EQ(controller->GetInventory(inventory), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inventory.inquiry), 20).substr(0, 20).find("Norla"),
              0u);
    EXPECT_GE(ReadLe32(inventory.disks.data()), 1u);
    EXPECT_EQ(ReadLe32(inventory.volumes.data()), 3u);
}

TEST_F(CatalogTest, KeyExportCoversEncryptedVolumesOnly) {
    Attach(kCurrent);
    Bytes draws;
    // Each key takes 256 letter draws and one position draw, which is 257. Two encrypted volumes
    // need 514. Draws of i % 26 cycle through the letters from 'a'.
    for (int i = 0; i < 2 * 257; ++i) {
        draws.push_back(static_cast<uint8_t>(i % 26));
    }
    Bytes file(4096);
    int length = -1;
    ASSERT_EQ(controller->ExportEncryptionKeys({}, 3, file.data(), static_cast<int>(file.size()), length,
                                               Scripted(draws)),
              kOk);
    size_t entry = 36 + 32;
    // Type 3 keys are 32 bytes, so each entry is 68 bytes and the file is 64 + 136 + 4 = 204.
    ASSERT_EQ(length, static_cast<int>(64 + 2 * entry + 4));
    EXPECT_EQ(ReadLe32(file.data() + 60), static_cast<uint32_t>(length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 64)), "Secure-A");
    // The identification is the serial from the profile with four more digits appended.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 64 + 16)), "Z1880A00010001");
    EXPECT_EQ(ReadLe16(file.data() + 64 + 32), 3);
    EXPECT_EQ(ReadLe16(file.data() + 64 + 34), 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 64 + 36), 32),
              "Abcdefghijklmnopqrstuv xyzabcdef");  // the 257th draw, 22, is the space
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 64 + entry)), "Secure-B");
    EXPECT_EQ(ReadLe32(file.data() + length - 4), zym::Crc32(file.data(), static_cast<size_t>(length) - 4));

    // Restricted to the plain volume: a file with no entries.
    EXPECT_EQ(controller->ExportEncryptionKeys({0}, 1, file.data(), static_cast<int>(file.size()), length),
              kOk);
    EXPECT_EQ(length, 68);
    EXPECT_EQ(controller->ExportEncryptionKeys({3}, 1, file.data(), static_cast<int>(file.size()), length),
              kRefused);
    EXPECT_EQ(controller->ExportEncryptionKeys({}, 7, file.data(), static_cast<int>(file.size()), length),
              kInvalidArgument);
    // Type 0 keys are 256 bytes, so each entry is 292 bytes and the file needs 64 + 584 + 4 = 652
    // bytes. That is more than 600, so the call is refused and length is set to 0.
    EXPECT_EQ(controller->ExportEncryptionKeys({}, 0, file.data(), 600, length), kReplyTooLarge);
    EXPECT_EQ(length, 0);
}

}  // namespace
