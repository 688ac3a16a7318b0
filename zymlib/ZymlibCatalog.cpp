// Management commands: direct commands, item setters and readers, the firmware image
// update, the inventory and the encryption key export.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ByteOrder.h"
#include "CStrUtil.h"
#include "CZymlib.h"
#include "Ipv4Text.h"
#include "Random.h"
#include "SettingsItemMap.h"

using namespace zymresult;

namespace {

constexpr size_t kFirmwareBlock = 512;
constexpr size_t kTrapAddressText = 48;
constexpr size_t kPasswordField = 16;

// Returns the index of the lowest set bit. For example, 0x30 gives 4. A zero mask stops the search
// at 31.
int LowestBit(uint32_t mask) {
    int bit = 0;
    while (bit < 31 && (mask & (1u << bit)) == 0) {
        ++bit;
    }
    return bit;
}

}  // namespace

int CZymlib::RunDirectCommand(const zym::DirectCommand& command, const std::vector<zym::CommandArg>& args,
                              std::vector<uint8_t>* reply) {
    std::vector<uint8_t> data;
    if (!zym::EncodeDirectCommand(command, args, data)) {
        return kInvalidArgument;
    }
    // The reply buffer takes the command's own capacity, and SendCommand reports the bytes
    // actually used in length.
    std::vector<uint8_t> answer(static_cast<size_t>(command.replyCapacity));
    int length = 0;
    int result = SendCommand(command.code, data.data(), static_cast<int>(data.size()), answer.data(),
                             static_cast<int>(answer.size()), length);
    // For commands marked noReplyIsSuccess, a kNoReply result becomes success with an empty reply.
    if (result == kNoReply && command.noReplyIsSuccess) {
        result = kOk;
        length = 0;
    }
    if (reply != nullptr) {
        // On any failure the reply handed back is empty. On success it is trimmed to length, and a
        // negative length counts as zero.
        answer.resize(result == kOk ? static_cast<size_t>(std::max(length, 0)) : 0);
        *reply = std::move(answer);
    }
    return result;
}

int CZymlib::RunDirectCommand(const char* name, const std::vector<zym::CommandArg>& args,
                              std::vector<uint8_t>* reply) {
    // A null or unknown name returns kInvalidArgument without sending anything.
    const zym::DirectCommand* command = name != nullptr ? zym::FindDirectCommand(name) : nullptr;
    return command != nullptr ? RunDirectCommand(*command, args, reply) : kInvalidArgument;
}

int CZymlib::SetItem(int item, uint32_t value, uint32_t mask) {
    const zym::ItemSetter* setter = zym::FindItemSetter(item, mask);
    // Width 0 marks the text items that SetItemTexts handles. A nonzero mask must equal the mask
    // of the setter found for it.
    if (setter == nullptr || setter->width == 0 || (mask != 0 && setter->mask != mask)) {
        return kInvalidArgument;
    }
    if (value < setter->min || value > setter->max) {
        return kInvalidArgument;
    }
    uint8_t bytes[4] = {};
    if (setter->mask != 0) {
        // Only this setter's bits change; the rest of the item is read back first.
        uint8_t current[1024] = {};
        int length = 0;
        int result = ReadSetting(item, current, length);
        if (result != kOk) {
            return result;
        }
        // An item shorter than four bytes reads as zero above its end.
        uint8_t padded[4] = {};
        std::memcpy(padded, current, std::min<size_t>(static_cast<size_t>(length), 4));
        uint32_t word = ReadLe32(padded);
        // Clears the setter's bits and puts value there, shifted to the mask's lowest bit. For
        // example, mask 0x30, value 2 and current word 0x0F give 0x0F | 0x20 = 0x2F. Value bits
        // that fall outside the mask are dropped.
        word = (word & ~setter->mask) | ((value << LowestBit(setter->mask)) & setter->mask);
        WriteLe32(bytes, word);
    } else {
        WriteLe32(bytes, value);
    }
    // Writes the first setter->width bytes of the little-endian word.
    return WriteSetting(item, bytes, setter->width);
}

int CZymlib::SetItemText(int item, const char* text) {
    return SetItemTexts({{item, text}});
}

// Every text is checked and zero-padded before any is written. A write failure partway through
// leaves the earlier items already written.
int CZymlib::SetItemTexts(const std::vector<std::pair<int, const char*>>& texts) {
    std::vector<std::vector<uint8_t>> values;
    for (const auto& [item, text] : texts) {
        const zym::ItemSetter* setter = zym::FindItemSetter(item);
        if (setter == nullptr || setter->width != 0 || text == nullptr) {
            return kInvalidArgument;
        }
        SettingLocation location;
        if (!LocateSetting(item, GetHardwareClass(), location)) {
            return kNotAvailable;
        }
        // The whole item is written, so a shorter text leaves no tail of the old one.
        size_t length = std::strlen(text);
        // The text must leave room for at least one zero byte. For example, a 16-byte item takes
        // at most 15 characters.
        if (length >= location.size) {
            return kInvalidArgument;
        }
        std::vector<uint8_t> value(location.size, 0);
        std::memcpy(value.data(), text, length);
        values.push_back(std::move(value));
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        int result = WriteSetting(texts[i].first, values[i].data(), static_cast<int>(values[i].size()));
        if (result != kOk) {
            return result;
        }
    }
    return kOk;
}

int CZymlib::SetItems(const std::vector<std::pair<int, uint32_t>>& values) {
    // Every value is checked before the first is written.
    for (const auto& [item, value] : values) {
        const zym::ItemSetter* setter = zym::FindItemSetter(item);
        if (setter == nullptr || setter->width == 0 || setter->mask != 0 || value < setter->min ||
            value > setter->max) {
            return kInvalidArgument;
        }
    }
    // SetItem repeats the lookup and the range check. A failed write stops the loop, and the items
    // written before it stay written.
    for (const auto& [item, value] : values) {
        int result = SetItem(item, value);
        if (result != kOk) {
            return result;
        }
    }
    return kOk;
}

int CZymlib::SetTrapDestination(int index, const char* address) {
    if (index < 0 || index > 2 || address == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoNetworkValid) == 0) {
        return kNotAvailable;
    }
    // When the IPv6 feature bit is set, the address is stored as zero-padded text of up to 48
    // characters. Otherwise it must parse as dotted IPv4 and is stored as four bytes.
    if ((SysInfoByte(zym::kSysInfoFeatures) & zym::kSysInfoFeatureIpv6) != 0) {
        size_t length = std::strlen(address);
        if (length > kTrapAddressText) {
            return kInvalidArgument;
        }
        uint8_t text[kTrapAddressText] = {};
        std::memcpy(text, address, length);
        return WriteSetting(settings_item::kTrapText1 + index, text, sizeof(text));
    }
    uint8_t bytes[4];  // network order
    if (!ParseIpv4Text(address, bytes)) {
        return kInvalidArgument;
    }
    return WriteSetting(settings_item::kTrapIp1 + index, bytes, 4);
}

int CZymlib::SetTrapPort(int index, uint32_t port) {
    if (index < 0 || index > 2) {
        return kInvalidArgument;
    }
    return SetItem(settings_item::kTrapPort1 + index, port);
}

int CZymlib::SetControllerPassword(const char* password) {
    if (password == nullptr || std::strlen(password) > kPasswordField) {
        return kInvalidArgument;
    }
    if (IsJbod()) {
        // When IsJbod holds, the password goes through the SetEnclosurePassword direct command
        // instead of the settings item.
        return RunDirectCommand("SetEnclosurePassword", {password});
    }
    uint8_t field[kPasswordField];
    // The field is padded with spaces, not zeros. For example, "abc" is followed by 13 spaces.
    std::memset(field, ' ', sizeof(field));
    std::memcpy(field, password, std::strlen(password));
    return WriteSetting(settings_item::kPassword, field, sizeof(field));
}

int CZymlib::SetControllerMode(int mode) {
    // A negative mode is rejected before the unsigned conversion.
    return mode < 0 ? kInvalidArgument : SetItem(settings_item::kControllerMode, static_cast<uint32_t>(mode));
}

int CZymlib::ReadItemGroup(const zym::ItemGroup& group, uint8_t* record, size_t capacity) {
    if (record == nullptr || capacity < zym::ItemGroupSize(group)) {
        return kInvalidArgument;
    }
    // GetSystemInfo fills the record first, so the item values copied next overwrite their offsets
    // within it.
    if (group.afterSystemInfo) {
        int result = GetSystemInfo(record);
        if (result != kOk) {
            return result;
        }
    }
    for (int item : group.items) {
        uint8_t value[1024] = {};
        int length = 0;
        int result = ReadSetting(item, value, length);
        if (result == kNotAvailable) {
            continue;  // this class lacks the item: its field keeps what the caller put there
        }
        if (result != kOk) {
            return result;
        }
        std::memcpy(record + zym::ItemGroupOffset(group, item), value, static_cast<size_t>(length));
    }
    return kOk;
}

// Stops at the first failing step. Parts fetched before the failure stay in inventory.
int CZymlib::GetInventory(ControllerInventory& inventory) {
    int result = GetInquiry(inventory.inquiry);
    if (result != kOk) {
        return result;
    }
    inventory.disks.assign(zym::kDiskListSize, 0);
    result = GetDiskList(inventory.disks.data(), inventory.disks.size());
    if (result != kOk) {
        return result;
    }
    inventory.volumes.assign(zym::kVolumeListSize, 0);
    return GetVolumeList(inventory.volumes.data(), inventory.volumes.size());
}

int CZymlib::UpdateFirmware(const char* fileName) {
    if (fileName == nullptr) {
        return kInvalidArgument;
    }
    if (!FirmwareAbove("V1.42")) {
        return kNotAvailable;
    }
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        return kInvalidArgument;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.empty()) {
        return kInvalidArgument;  // unreadable, or nothing to send
    }
    // The same CRC-32 of the whole image is sent when the update begins and again when it is
    // committed.
    uint32_t checksum = zym::Crc32(image.data(), image.size());
    int result = RunDirectCommand("BeginFirmwareUpdate", {image.size(), checksum});
    // Sends the image in 512-byte blocks as hex text, each with its offset and length. For
    // example, a 1300-byte image goes as 0/512, 512/512 and 1024/276. A failed block ends the
    // loop, and the commit is not sent.
    for (size_t offset = 0; result == kOk && offset < image.size(); offset += kFirmwareBlock) {
        size_t length = std::min(kFirmwareBlock, image.size() - offset);
        result = RunDirectCommand("WriteFirmwareBlock",
                                  {offset, length, CStrUtil::HexText(image.data() + offset, length)});
    }
    return result == kOk ? RunDirectCommand("CommitFirmwareUpdate", {checksum}) : result;
}

int CZymlib::ExportEncryptionKeys(const std::vector<int>& positions, int keyType, uint8_t* buffer,
                                  int capacity, int& length) {
    return ExportEncryptionKeys(positions, keyType, buffer, capacity, length, FillRandom);
}

// Takes the random source as a parameter; the overload without it passes FillRandom.
int CZymlib::ExportEncryptionKeys(const std::vector<int>& positions, int keyType, uint8_t* buffer,
                                  int capacity, int& length, const zym::RandomSource& random) {
    length = 0;
    int keyLength = zym::KeyLengthForType(keyType);
    if (buffer == nullptr || capacity < 0 || keyLength < 0) {
        return kInvalidArgument;
    }
    std::vector<uint8_t> list(zym::kVolumeListSize);
    int result = GetVolumeList(list.data(), list.size());
    if (result != kOk) {
        return result;
    }
    uint32_t count = ReadLe32(list.data() + zym::kListCount);
    std::vector<int> chosen = positions;
    // An empty position list selects every volume in the list.
    if (chosen.empty()) {
        for (uint32_t i = 0; i < count; ++i) {
            chosen.push_back(static_cast<int>(i));
        }
    }
    std::vector<zym::KeyFileEntry> entries;
    for (int position : chosen) {
        // Any position outside the reported count refuses the whole export, and nothing is copied
        // to buffer.
        if (position < 0 || static_cast<uint32_t>(position) >= count) {
            return kRefused;
        }
        zym::VolumeView volume(list.data() +
                               zym::ListRecordAt(static_cast<size_t>(position), zym::kVolumeListEntry));
        // Volumes without flag bit 0x8000 are skipped without error.
        if ((volume.Flags() & 0x8000) == 0) {
            continue;
        }
        zym::KeyFileEntry entry;
        std::memcpy(entry.volumeName, volume.Data() + zym::kVolumeName, zym::kVolumeNameSize);
        std::memcpy(entry.identification, volume.Identification(), zym::kVolumeIdentificationSize);
        entry.keyType = static_cast<uint16_t>(keyType);
        if (!zym::MakeVolumeKey(keyLength, random, entry.key)) {
            return kTransportError;
        }
        entries.push_back(std::move(entry));
    }
    std::vector<uint8_t> file = zym::BuildKeyFile(entries);
    // When the key file does not fit in capacity, length stays 0 and buffer is untouched.
    if (file.size() > static_cast<size_t>(capacity)) {
        return kReplyTooLarge;
    }
    std::memcpy(buffer, file.data(), file.size());
    length = static_cast<int>(file.size());
    return kOk;
}
