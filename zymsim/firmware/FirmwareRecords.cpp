#include "FirmwareRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ByteOrder.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

// Capacities are decimal gigabytes in 512-byte blocks.
constexpr uint64_t kBlocksPerGb = 1953125;
constexpr uint64_t kMemberDiskBlocks = 3907029168ULL;  // a 2 TB disk
constexpr uint32_t kStripeBlocks = 128;
constexpr uint8_t kSetComplete = 0x05;
constexpr uint8_t kSetOf128Volumes = 0x81;
constexpr uint8_t kFeatureIpv6 = 0x10;

void PutText(std::vector<uint8_t>& record, size_t offset, const std::string& text, size_t size) {
    std::memcpy(record.data() + offset, text.data(), std::min(text.size(), size));
}

void PutU32(std::vector<uint8_t>& record, size_t offset, uint32_t value) {
    WriteLe32(record.data() + offset, value);
}

void PutU64(std::vector<uint8_t>& record, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

const RaidSetProfile* FindSet(const ControllerProfile& profile, int number) {
    for (const RaidSetProfile& set : profile.raidSets) {
        if (set.number == number) {
            return &set;
        }
    }
    return nullptr;
}

const VolumeProfile* FindVolume(const ControllerProfile& profile, int number) {
    for (const VolumeProfile& volume : profile.volumes) {
        if (volume.number == number) {
            return &volume;
        }
    }
    return nullptr;
}

std::vector<uint8_t> Bitmap(int limit, const std::vector<int>& numbers) {
    std::vector<uint8_t> bitmap(static_cast<size_t>((limit + 7) / 8), 0);
    for (int number : numbers) {
        if (number >= 0 && number < limit) {
            bitmap[static_cast<size_t>(number / 8)] |= static_cast<uint8_t>(1 << (number % 8));
        }
    }
    return bitmap;
}

}  // namespace

std::vector<uint8_t> BuildInquiry(const ControllerProfile& profile) {
    std::vector<uint8_t> record(zym::kInquiryRecordSize, 0);
    // The longer enclosure product texts run over the model field; they win.
    PutText(record, zym::kInquiryProduct, profile.product, 28);
    if (profile.product.size() <= 20) {
        PutText(record, zym::kInquiryModelName, profile.model, 8);
    }
    PutText(record, 28, profile.firmware, 16);
    return record;
}

std::vector<uint8_t> BuildSystemInfo(const ControllerProfile& profile) {
    std::vector<uint8_t> record(zym::kSysInfoSize, 0);
    PutText(record, zym::kSysInfoSerial, profile.serial, 16);
    PutText(record, zym::kSysInfoFirmware, profile.firmware, 16);
    PutText(record, zym::kSysInfoBootRom, profile.bootRom, 16);
    PutText(record, zym::kSysInfoModelName, profile.model, 8);
    PutText(record, zym::kSysInfoModelSuffix, profile.suffix, 8);
    std::copy(profile.ip.begin(), profile.ip.end(), record.begin() + zym::kSysInfoIpAddress);
    std::copy(profile.mac.begin(), profile.mac.end(), record.begin() + zym::kSysInfoMac);
    record[zym::kSysInfoNetworkValid] = profile.networkValid ? 1 : 0;
    if (profile.kind == AttachKind::Jbod) {
        return record;  // an enclosure tells only who it is
    }
    PutU32(record, zym::kSysInfoCpuMhz, profile.cpuMhz);
    PutU32(record, zym::kSysInfoInstructionCache, profile.instructionCache);
    PutU32(record, zym::kSysInfoDataCache, profile.dataCache);
    PutU32(record, zym::kSysInfoSecondaryCache, profile.secondaryCache);
    PutU32(record, zym::kSysInfoMemoryMb, profile.memoryMb);
    PutU32(record, zym::kSysInfoMemoryMhz, profile.memoryMhz);
    PutU32(record, zym::kSysInfoEventQueue, static_cast<uint32_t>(profile.eventQueue));
    record[zym::kSysInfoEcc] = profile.ecc ? 1 : 0;
    record[zym::kSysInfoChannels] = static_cast<uint8_t>(profile.channels);
    record[zym::kSysInfoScsiHost] = profile.scsiHost ? 1 : 0;
    record[zym::kSysInfoMaxVolumes] = static_cast<uint8_t>(profile.VolumeLimit());
    record[zym::kSysInfoMaxRaidSets] = static_cast<uint8_t>(profile.RaidSetLimit());
    record[zym::kSysInfoFamily] = static_cast<uint8_t>(profile.FamilyCode());
    record[zym::kSysInfoGeneration] = static_cast<uint8_t>(profile.generation);
    record[zym::kSysInfoEnclosures] = static_cast<uint8_t>(profile.enclosures);
    record[zym::kSysInfoExtendedVolumes] = profile.ExtendedVolumeRecords() ? 1 : 0;
    record[zym::kSysInfoUtcClock] = profile.utcClock ? 1 : 0;
    record[zym::kSysInfoFeatures] = profile.ipv6 ? kFeatureIpv6 : 0;
    return record;
}

std::vector<uint8_t> BuildRaidSetRecord(const ControllerProfile& profile, int number) {
    std::vector<uint8_t> record(zym::kRaidSetSize, 0);
    const RaidSetProfile* set = FindSet(profile, number);
    if (set == nullptr) {
        return record;
    }
    // Member disks take consecutive slots, set after set.
    int firstSlot = 0;
    for (const RaidSetProfile& other : profile.raidSets) {
        if (other.number < number) {
            firstSlot += other.members;
        }
    }
    PutText(record, zym::kRaidSetName, set->name, 16);
    PutU64(record, zym::kRaidSetSmallestMember, kMemberDiskBlocks);
    for (int i = 0; i < set->members && i < static_cast<int>(zym::kRaidSetMaxMembers); ++i) {
        record[zym::kRaidSetMemberSlots + i] = static_cast<uint8_t>(firstSlot + i);
        if (profile.generation == 3) {
            record[zym::kRaidSetEnclosures + i] = 1;
        }
    }
    record[zym::kRaidSetMemberCount] = static_cast<uint8_t>(set->members);
    record[zym::kRaidSetState] = kSetComplete;
    int count = 0;
    for (const VolumeProfile& volume : profile.volumes) {
        if (volume.raidSet != number) {
            continue;
        }
        size_t at = count < 16 ? zym::kRaidSetVolumes + count : zym::kRaidSetMoreVolumes + count;
        if (at < zym::kRaidSetEnclosures) {
            record[at] = static_cast<uint8_t>(volume.number);
            ++count;
        }
    }
    record[zym::kRaidSetVolumeCount] = static_cast<uint8_t>(count);
    record[zym::kRaidSetVolumeLimit] = profile.VolumeLimit() == 0x80 ? kSetOf128Volumes : 0;
    return record;
}

std::vector<uint8_t> BuildVolumeRecord(const ControllerProfile& profile, int number) {
    std::vector<uint8_t> record(zym::kVolumeReplySize, 0);
    const VolumeProfile* volume = FindVolume(profile, number);
    if (volume == nullptr) {
        return record;
    }
    const RaidSetProfile* set = FindSet(profile, volume->raidSet);
    PutText(record, zym::kVolumeName, volume->name, 16);
    PutU64(record, zym::kVolumeCapacity, volume->capacityGb * kBlocksPerGb);
    PutU32(record, zym::kVolumeStripe, kStripeBlocks);
    record[zym::kVolumeTarget] = static_cast<uint8_t>(number % 16);
    record[zym::kVolumeLun] = static_cast<uint8_t>(number / 16);
    record[zym::kVolumeTagged] = 1;
    record[zym::kVolumeWriteBack] = 1;
    record[zym::kVolumeMembers] = static_cast<uint8_t>(set != nullptr ? set->members : 0);
    record[zym::kVolumeRaidLevel] = static_cast<uint8_t>(volume->raidLevel);
    record[zym::kVolumeRaidSet] = static_cast<uint8_t>(volume->raidSet);
    PutU32(record, 40, volume->state);
    PutU32(record, 44, volume->progress);
    PutU32(record, zym::kVolumeFlags, volume->flags);
    if (profile.ExtendedVolumeRecords()) {
        char serial[17];
        std::snprintf(serial, sizeof(serial), "%.12s%04d", profile.serial.c_str(), number);
        PutText(record, zym::kVolumeSerial, serial, 16);
        // The extended text, where the library's record and the support report read the serial.
        PutText(record, zym::kVolumeReplyExtText, serial, 16);
        record[zym::kVolumeSpannedSets] = 1;
    }
    return record;
}

std::vector<uint8_t> BuildRaidSetBitmap(const ControllerProfile& profile) {
    std::vector<int> numbers;
    for (const RaidSetProfile& set : profile.raidSets) {
        numbers.push_back(set.number);
    }
    return Bitmap(profile.RaidSetLimit(), numbers);
}

std::vector<uint8_t> BuildVolumeBitmapA(const ControllerProfile& profile) {
    std::vector<int> numbers;
    for (const VolumeProfile& volume : profile.volumes) {
        const std::vector<int>& onlyB = profile.volumesOnlyInBitmapB;
        if (std::find(onlyB.begin(), onlyB.end(), volume.number) == onlyB.end()) {
            numbers.push_back(volume.number);
        }
    }
    return Bitmap(profile.VolumeLimit(), numbers);
}

std::vector<uint8_t> BuildVolumeBitmapB(const ControllerProfile& profile) {
    std::vector<int> numbers = profile.volumesInBothBitmaps;
    numbers.insert(numbers.end(), profile.volumesOnlyInBitmapB.begin(), profile.volumesOnlyInBitmapB.end());
    return Bitmap(profile.VolumeLimit(), numbers);
}

}  // namespace zymsim
