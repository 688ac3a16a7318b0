// Information queries: RAID sets, volumes, the settings area and the records built from it.
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "CZymlib.h"
#include "SettingsItemMap.h"
#include "SnmpConfigRecord.h"

using namespace zymresult;

namespace {
// Size of the scratch buffer ReadSetting fills with settings pages at their absolute addresses; an
// item whose address plus size passes this limit gets kReplyTooLarge.
constexpr size_t kItemBufferSize = 87372;
// Largest item ReadSetting accepts, and the size of the value buffers that GetSystemConfig and
// GetSnmpConfig pass to it.
constexpr int kMaxItemSize = 1024;

// Maps a byte range of the SNMP record to the settings item it is filled from: basicItem without
// the IPv6 feature, extendedItem with it. Item 0 leaves the range untouched.
struct SnmpField {
    size_t offset;
    size_t size;
    int basicItem;
    int extendedItem;
};
// Fields of the SNMP configuration record and the items they come from (0: none).
constexpr SnmpField kSnmpFields[] = {
    {zym::SnmpConfigTrapAddress(0), zym::kSnmpConfigTrapAddressSize, settings_item::kTrapIp1,
     settings_item::kTrapText1},
    {zym::SnmpConfigTrapAddress(1), zym::kSnmpConfigTrapAddressSize, settings_item::kTrapIp1 + 1,
     settings_item::kTrapText1 + 1},
    {zym::SnmpConfigTrapAddress(2), zym::kSnmpConfigTrapAddressSize, settings_item::kTrapIp1 + 2,
     settings_item::kTrapText1 + 2},
    {zym::SnmpConfigTrapPort(0), 2, settings_item::kTrapPort1, settings_item::kTrapPort1},
    {zym::SnmpConfigTrapPort(1), 2, settings_item::kTrapPort1 + 1, settings_item::kTrapPort1 + 1},
    {zym::SnmpConfigTrapPort(2), 2, settings_item::kTrapPort1 + 2, settings_item::kTrapPort1 + 2},
    {zym::kSnmpConfigCommunity, 16, settings_item::kCommunity, settings_item::kCommunity},
    {zym::kSnmpConfigSysContact, zym::kSnmpConfigSysTextSize, settings_item::kSysContact,
     settings_item::kSysContact},
    {zym::kSnmpConfigSysLocation, zym::kSnmpConfigSysTextSize, settings_item::kSysLocation,
     settings_item::kSysLocation},
    {zym::kSnmpConfigSysName, zym::kSnmpConfigSysTextSize, settings_item::kSysName, settings_item::kSysName},
    {zym::kSnmpConfigItem145, 36, 0, 145},
    {zym::kSnmpConfigItem146, 24, 0, 146},
    {zym::kSnmpConfigItem147, 24, 0, 147},
    {zym::kSnmpConfigV3TrapFlag, 1, 0, settings_item::kSnmpV3Trap},
    {zym::kSnmpConfigItem149, 1, 0, 149},
    {zym::kSnmpConfigItem150, 1, 0, 150},
};

// Bits run from the lowest bit of each byte, so bit 10 is byte 1, shift 2. A null or too-short
// bitmap reads as clear, so a failed bitmap read lists nothing.
bool BitSet(const uint8_t* bitmap, int length, int bit) {
    return bitmap != nullptr && bit / 8 < length && (bitmap[bit / 8] >> (bit % 8)) & 1;
}
}  // namespace

// The record is zeroed before the result is checked, so a caller gets zeros on any failure. A
// reply with no members means the set does not exist.
int CZymlib::GetRaidSetInfo(int setNumber, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    uint8_t data[1] = {static_cast<uint8_t>(setNumber)};
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdRaidSetInfo, data, 1, reply, sizeof(reply), length);
    std::memset(record, 0, zym::kRaidSetSize);
    if (result != kOk) {
        return result;
    }
    if (zym::RaidSetView(reply).MemberCount() == 0) {
        return kNoSuchObject;
    }
    std::memcpy(record, reply, zym::kRaidSetSize);
    return kOk;
}

// Converts the reply layout into the record layout through VolumeWriter. The extended fields are
// filled only when the system info byte is nonzero; otherwise they stay zero from the memset.
int CZymlib::GetVolumeInfo(int volumeNumber, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    uint8_t data[1] = {static_cast<uint8_t>(volumeNumber)};
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdVolumeInfo, data, 1, reply, sizeof(reply), length);
    std::memset(record, 0, zym::kVolumeSize);
    if (result != kOk) {
        return result;
    }
    zym::VolumeView answer(reply);
    if (!answer.Exists()) {
        return kNoSuchObject;
    }
    zym::VolumeWriter converted(record);
    converted.CopyCommonFields(answer);
    converted.CopyFlags(answer);
    converted.CopyCarriedBytes(answer);
    if (SysInfoByte(zym::kSysInfoExtendedVolumes) != 0) {
        converted.SetSpannedSets(answer.SpannedSets());
        converted.CopyIdentification(answer);
        converted.SetWriteBack(answer.WriteBack() & 0x1);
        converted.CopySerialText(answer.ReplySerialTextField());
        if (answer.OnChannelMask()) {
            converted.CopyChannelMask(answer);
        }
    }
    return kOk;
}

// Output layout: a little-endian 32-bit count, then fixed-size entries, each holding a set number
// and a record. Generation 3 controllers are asked only for sets whose bitmap bit is set; others
// are asked for every set below the maximum.
int CZymlib::GetRaidSetList(uint8_t* list, size_t capacity) {
    if (list == nullptr || capacity < 4) {
        return kInvalidArgument;
    }
    uint32_t count = 0;
    int maximum = SysInfoByte(zym::kSysInfoMaxRaidSets);
    uint8_t bitmap[2048] = {};
    int bitmapLength = 0;
    bool generation3 = SysInfoByte(zym::kSysInfoGeneration) == 3;
    if (generation3) {
        std::vector<uint8_t> data = SignedData(zym::kSignatureNu, zym::kSubRaidSetBitmap, zym::kSignedPadded);
        int result = SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), bitmap,
                                 sizeof(bitmap), bitmapLength);
        if (result != kOk) {
            return result;
        }
    }
    int result = kOk;
    for (int set = 0; set < maximum; ++set) {
        if (generation3 && !BitSet(bitmap, bitmapLength, set)) {
            continue;
        }
        size_t offset = zym::ListEntryAt(count, zym::kRaidSetListEntry);
        // The room check comes before the call, so an entry is never half-written past the
        // capacity.
        if (offset + zym::kRaidSetListEntry > capacity) {
            result = kReplyTooLarge;
            break;
        }
        result = GetRaidSetInfo(set, list + offset + zym::kListEntryRecord);
        if (result == kOk) {
            WriteLe32(list + offset + zym::kListEntryNumber, static_cast<uint32_t>(set));
            ++count;
        } else if (result != kNoSuchObject) {
            break;
        }
    }
    // The count is written even after an early stop, so the entries already filled stay usable.
    WriteLe32(list, count);
    // A missing last set leaves kNoSuchObject in result, which is not an error for the list.
    return result == kNoSuchObject ? kOk : result;
}

int CZymlib::GetVolumeList(uint8_t* list, size_t capacity) {
    if (list == nullptr || capacity < 4) {
        return kInvalidArgument;
    }
    uint32_t count = 0;
    int result = kOk;
    // Appends one volume entry. Only a success advances count, so a missing volume leaves its slot
    // to be reused by the next one.
    auto add = [&](int volume) {
        size_t offset = zym::ListEntryAt(count, zym::kVolumeListEntry);
        if (offset + zym::kVolumeListEntry > capacity) {
            return kReplyTooLarge;
        }
        int outcome = GetVolumeInfo(volume, list + offset + zym::kListEntryRecord);
        if (outcome == kOk) {
            WriteLe32(list + offset + zym::kListEntryNumber, static_cast<uint32_t>(volume));
            ++count;
        }
        return outcome;
    };
    // A failed read of bitmap A is treated as an empty bitmap (length 0), so that pass adds
    // nothing and bitmap B is still read. A failed read of B becomes the result.
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        int maximum = SysInfoByte(zym::kSysInfoMaxVolumes);
        uint8_t bitmapA[2048] = {};
        uint8_t bitmapB[2048] = {};
        int lengthA = 0;
        int lengthB = 0;
        // Every volume a bitmap names is asked for; one that is gone (18) is skipped and the
        // pass goes on. A failure of the controller itself ends the list and is the result.
        auto pass = [&](const uint8_t* bitmap, int length, const uint8_t* skip, int skipLength) {
            for (int volume = 0; volume < maximum; ++volume) {
                if (!BitSet(bitmap, length, volume) || BitSet(skip, skipLength, volume)) {
                    continue;
                }
                result = add(volume);
                if (result != kOk && result != kNoSuchObject) {
                    return false;
                }
            }
            return true;
        };
        std::vector<uint8_t> data = SignedData(zym::kSignatureNu, zym::kSubVolumeBitmapA, zym::kSignedPadded);
        if (SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), bitmapA, sizeof(bitmapA),
                        lengthA) != kOk) {
            lengthA = 0;
        }
        if (pass(bitmapA, lengthA, nullptr, 0)) {
            data = SignedData(zym::kSignatureNu, zym::kSubVolumeBitmapB, zym::kSignedPadded);
            result = SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), bitmapB,
                                 sizeof(bitmapB), lengthB);
            // A volume listed in both bitmaps is listed once.
            if (result == kOk) {
                // Passing bitmap A as the skip set keeps volumes already added from A out of this
                // pass.
                pass(bitmapB, lengthB, bitmapA, lengthA);
            }
        }
    } else {
        // Without bitmaps, each RAID set's record is read and the volume numbers it carries are
        // asked for in turn. A missing set or volume lets the walk continue; any other failure
        // stops both loops.
        int maximum = SysInfoByte(zym::kSysInfoMaxRaidSets);
        uint8_t raidSet[zym::kRaidSetSize];
        for (int set = 0; set < maximum && (result == kOk || result == kNoSuchObject); ++set) {
            result = GetRaidSetInfo(set, raidSet);
            if (result != kOk) {
                continue;
            }
            zym::RaidSetView view(raidSet);
            size_t volumes = view.VolumeCount();
            for (size_t i = 0; i < volumes && (result == kOk || result == kNoSuchObject); ++i) {
                // Numbers past the record's end are not asked for.
                if (zym::kRaidSetMoreVolumes + i >= zym::kRaidSetSize) {
                    break;
                }
                result = add(view.VolumeNumber(i));
            }
        }
    }
    WriteLe32(list, count);
    return result == kNoSuchObject ? kOk : result;
}

// Builds a signed read request with the write flag cleared and the page number cut to one byte, so
// page 256 asks for page 0. At most one page is copied; a shorter reply leaves the rest of page512
// as the caller left it.
int CZymlib::ReadSettingsPage(int page, uint8_t* page512) {
    std::vector<uint8_t> data =
        SignedData(zym::kSignatureNu, zym::kSubReadSettingsPage, zym::kSignedPageRead);
    data[zym::kSignedWriteFlag] = 0;
    data[zym::kSignedPageNumber] = static_cast<uint8_t>(page);
    uint8_t reply[4096] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), reply,
                             sizeof(reply), length);
    if (result == kOk) {
        std::memcpy(page512, reply, std::min<size_t>(static_cast<size_t>(length), kSettingsPageSize));
    }
    return result;
}

// Each page is stored at page × page size in the buffer, so buffer offsets equal settings
// addresses. With 512-byte pages, address 1000 and size 30 read pages 1 and 2. Address 0 and size
// 512 also read page 1, because the range end is one past the item.
int CZymlib::ReadSettingsArea(uint8_t* buffer, size_t bufferSize, const uint32_t* address,
                              const uint32_t* size) {
    if (buffer == nullptr || bufferSize < 1024) {
        return kInvalidArgument;
    }
    if (!FirmwareAbove("V1.42")) {
        return kNotAvailable;
    }
    int first = 0;
    int last = -1;  // no range: until a page read fails
    if (address != nullptr && size != nullptr) {
        first = static_cast<int>(*address / kSettingsPageSize);
        last = static_cast<int>((*address + *size) / kSettingsPageSize);
    }
    for (int page = first; last < 0 || page <= last; ++page) {
        uint8_t content[kSettingsPageSize] = {};
        int result = ReadSettingsPage(page, content);
        if (result != kOk) {
            // The controller's end-of-area status ends the read successfully, whether or not a
            // range was given.
            return result == zym::kStatusEndOfArea ? kOk : result;
        }
        // A page that starts past the buffer does not fit; the last one may fit in part.
        size_t offset = static_cast<size_t>(page) * kSettingsPageSize;
        if (offset >= bufferSize) {
            return kReplyTooLarge;
        }
        std::memcpy(buffer + offset, content, std::min(kSettingsPageSize, bufferSize - offset));
    }
    return kOk;
}

// Reads only the pages covering the item into a zeroed scratch area, then copies the item out from
// its absolute address. The caller's buffer must hold location.size bytes, at most kMaxItemSize.
int CZymlib::ReadSetting(int item, uint8_t* buffer, int& length) {
    length = 0;
    SettingLocation location;
    if (!LocateSetting(item, GetHardwareClass(), location)) {
        return kNotAvailable;
    }
    if (location.size > kMaxItemSize) {
        return kInvalidArgument;
    }
    std::vector<uint8_t> area(kItemBufferSize, 0);
    int result = ReadSettingsArea(area.data(), area.size(), &location.address, &location.size);
    if (result != kOk) {
        return result;
    }
    if (location.address + location.size > area.size()) {
        return kReplyTooLarge;
    }
    std::memcpy(buffer, area.data() + location.address, location.size);
    length = static_cast<int>(location.size);
    return kOk;
}

// Adjustment flags apply in order: 0x1 replaces the address, 0x2 adds, 0x4 subtracts. For example,
// located address 8, flags 0x3 and value 8 give 8 replaced by 8 and then 16. The length is checked
// against the item's size, not the adjusted address.
int CZymlib::WriteSetting(int item, const uint8_t* bytes, int length, const SettingAdjustment* adjustment) {
    if (bytes == nullptr || length <= 0) {
        return kInvalidArgument;
    }
    SettingLocation location;
    if (!LocateSetting(item, GetHardwareClass(), location)) {
        return kNotAvailable;
    }
    uint32_t address = location.address;
    if (adjustment != nullptr) {
        if (adjustment->flags & 0x1) {
            address = adjustment->value;
        }
        if (adjustment->flags & 0x2) {
            address += adjustment->value;
        }
        if (adjustment->flags & 0x4) {
            address -= adjustment->value;
        }
    }
    if (static_cast<uint32_t>(length) > location.size) {
        return kInvalidArgument;
    }
    uint8_t reply[2048];
    int replyLength = 0;
    bool written = true;
    for (int done = 0; done < length;) {
        // Writes at most one page per command: 700 bytes with 512-byte pages go out as 512 and
        // then 188.
        int piece = std::min(length - done, static_cast<int>(kSettingsPageSize));
        std::vector<uint8_t> data =
            SignedData(zym::kSignatureNu, zym::kSubWriteSettings32, zym::kSignedWrite);
        data[zym::kSignedWriteFlag] = zym::kSignedWriteOne;
        WriteLe32(data.data() + zym::kSignedWrite32Address, address + static_cast<uint32_t>(done));
        WriteLe16(data.data() + zym::kSignedWrite32Length, static_cast<uint16_t>(piece));
        std::memcpy(data.data() + zym::kSignedWrite32Data, bytes + done, static_cast<size_t>(piece));
        if (SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), reply, sizeof(reply),
                        replyLength) != kOk) {
            written = false;
            break;
        }
        done += piece;
    }
    // Any failed 32-bit piece drops to the 16-bit form starting again from byte 0, because the
    // pieces already written cannot be told apart from the failed one.
    if (written) {
        return kOk;
    }
    // Older firmware knows only the 16-bit form: write the whole value again with it.
    for (int done = 0; done < length;) {
        int piece = std::min(length - done, static_cast<int>(kSettingsPageSize));
        std::vector<uint8_t> data =
            SignedData(zym::kSignatureNu, zym::kSubWriteSettings16, zym::kSignedWrite);
        data[zym::kSignedWriteFlag] = zym::kSignedWriteOne;
        uint32_t at = location.address + static_cast<uint32_t>(done);
        // This form carries only the low 16 bits of the address.
        WriteLe16(data.data() + zym::kSignedWrite16Address, static_cast<uint16_t>(at));
        // The one-byte length field cannot hold 512, so 0 stands for a full 512-byte piece.
        data[zym::kSignedWrite16Length] = static_cast<uint8_t>(piece == 512 ? 0 : piece);
        std::memcpy(data.data() + zym::kSignedWrite16Data, bytes + done, static_cast<size_t>(piece));
        int result = SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), reply,
                                 sizeof(reply), replyLength);
        if (result != kOk) {
            return result;
        }
        done += piece;
    }
    return kOk;
}

// Each record byte is the first byte of one setting, or 255 when it cannot be read or is empty.
// Controller mode is 0 on firmware below V1.70. The return value is only the last ReadSetting
// result.
int CZymlib::GetSystemConfig(uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    int result = kOk;
    for (size_t i = 0; i < zym::kSysConfigSize; ++i) {
        int item = zym::kSysConfigItems[i];
        if (item == settings_item::kControllerMode && FirmwareBelow("V1.70")) {
            record[i] = 0;
            continue;
        }
        uint8_t value[kMaxItemSize] = {};
        int length = 0;
        result = ReadSetting(item, value, length);
        record[i] = result == kOk && length > 0 ? value[0] : 255;
    }
    return result;
}

// The record starts filled with spaces, so text fields that are short or unreadable stay
// blank-padded, and the four trap-level bytes start at zero. The extended flag records which item
// column was used.
int CZymlib::GetSnmpConfig(uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    std::memset(record, ' ', zym::kSnmpConfigSize);
    std::memset(record + zym::kSnmpConfigTrapLevel, 0, 4);
    bool extended = SysInfoByte(zym::kSysInfoFeatures) & zym::kSysInfoFeatureIpv6;
    record[zym::kSnmpConfigExtended] = extended ? 1 : 0;
    for (const SnmpField& field : kSnmpFields) {
        int item = extended ? field.extendedItem : field.basicItem;
        if (item == 0) {
            continue;
        }
        uint8_t value[kMaxItemSize] = {};
        int length = 0;
        if (ReadSetting(item, value, length) != kOk) {
            continue;
        }
        // Values longer than the field are cut: a 20-byte community read fills only the 16-byte
        // field.
        std::memcpy(record + field.offset, value, std::min<size_t>(static_cast<size_t>(length), field.size));
    }
    uint8_t value[kMaxItemSize] = {};
    int length = 0;
    // The return value comes from the trap-level read, or from the SNMP option read when the
    // family is 1 or 2. Earlier field failures only leave blanks.
    int result = ReadSetting(settings_item::kTrapLevel, value, length);
    if (result == kOk) {
        record[zym::kSnmpConfigTrapLevel] = value[0];
    }
    uint8_t family = SysInfoByte(zym::kSysInfoFamily);
    if (family == 1 || family == 2) {
        result = ReadSetting(settings_item::kSnmpOption, value, length);
        if (result == kOk) {
            record[zym::kSnmpConfigSnmpOption] = value[0];
        }
    }
    return result;
}

// Name preference: sysName with sysLocation, then sysName alone, then model and suffix with
// sysLocation, then model and suffix alone. If the system info cannot be read, the name is
// "Unknown Controller". snprintf truncates every form to size.
void CZymlib::GetControllerDisplayName(char* name, size_t size) {
    if (name == nullptr || size == 0) {
        return;
    }
    uint8_t info[zym::kSysInfoSize] = {};
    if (GetSystemInfo(info) != kOk) {
        snprintf(name, size, "Unknown Controller");
        return;
    }
    zym::SystemInfoView system(info);
    std::string modelText = system.ModelName();
    std::string suffixText = system.ModelSuffix();
    const char* model = modelText.c_str();
    const char* suffix = suffixText.c_str();
    // Starting empty lets a failed SNMP read, or empty SNMP names, fall through to the model name
    // below.
    name[0] = '\0';
    uint8_t snmp[zym::kSnmpConfigSize];
    if (GetSnmpConfig(snmp) == kOk) {
        zym::SnmpConfigView config(snmp);
        std::string sysName = config.SysName();
        std::string sysLocation = config.SysLocation();
        if (!sysName.empty()) {
            if (!sysLocation.empty()) {
                snprintf(name, size, "%s %s", sysName.c_str(), sysLocation.c_str());
            } else {
                snprintf(name, size, "%s", sysName.c_str());
            }
        } else if (!sysLocation.empty()) {
            snprintf(name, size, "%s%s %s", model, suffix, sysLocation.c_str());
        }
    }
    if (name[0] == '\0') {
        snprintf(name, size, "%s%s", model, suffix);
    }
}
