/*
 * Turns a controller profile into the fixed-size records and existence bitmaps the firmware
 * answers queries with. Each builder zero-fills a buffer of the record's size and writes fields
 * through the matching writer, so fields left unset, and records for absent sets or volumes, read
 * as zero. Sets and volumes are looked up by number in the profile's lists. The builders keep no
 * state between calls.
 */
#include "FirmwareRecords.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ZymProtocol.h"

namespace zymsim {

namespace {

// Capacities are decimal gigabytes in 512-byte blocks.
constexpr uint64_t kBlocksPerGb = 1953125;
constexpr uint64_t kMemberDiskBlocks = 3907029168ULL;  // a 2 TB disk
constexpr uint32_t kStripeBlocks = 128;

// A linear search by number. It returns null when the number is absent, and the builders then
// return an all-zero record.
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

// There is one bit per number below limit: bit number%8 of byte number/8. Numbers outside
// 0..limit-1 are dropped. For example, limit 10 gives 2 bytes, and number 9 sets bit 1 of byte 1.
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
    zym::InquiryWriter inquiry(record.data());
    // The longer enclosure product texts run over the model field; they win.
    inquiry.SetProduct(profile.product);
    if (profile.product.size() <= zym::kInquiryProductSize) {
        inquiry.SetModelName(profile.model);
    }
    inquiry.SetFirmware(profile.firmware);
    return record;
}

std::vector<uint8_t> BuildSystemInfo(const ControllerProfile& profile) {
    std::vector<uint8_t> record(zym::kSysInfoSize, 0);
    zym::SystemInfoWriter info(record.data());
    info.SetSerial(profile.serial);
    info.SetFirmware(profile.firmware);
    info.SetBootRom(profile.bootRom);
    info.SetModelName(profile.model);
    info.SetModelSuffix(profile.suffix);
    std::copy(profile.ip.begin(), profile.ip.end(), info.IpAddress());
    std::copy(profile.mac.begin(), profile.mac.end(), info.Mac());
    info.SetNetworkValid(profile.networkValid);
    if (profile.kind == AttachKind::Jbod) {
        return record;  // an enclosure tells only who it is
    }
    info.SetCpuMhz(profile.cpuMhz);
    info.SetInstructionCache(profile.instructionCache);
    info.SetDataCache(profile.dataCache);
    info.SetSecondaryCache(profile.secondaryCache);
    info.SetMemoryMb(profile.memoryMb);
    info.SetMemoryMhz(profile.memoryMhz);
    info.SetEventQueue(static_cast<uint32_t>(profile.eventQueue));
    info.SetEcc(profile.ecc);
    info.SetChannels(static_cast<uint8_t>(profile.channels));
    info.SetScsiHost(profile.scsiHost);
    info.SetMaxVolumes(static_cast<uint8_t>(profile.VolumeLimit()));
    info.SetMaxRaidSets(static_cast<uint8_t>(profile.RaidSetLimit()));
    info.SetFamily(static_cast<uint8_t>(profile.FamilyCode()));
    info.SetGeneration(static_cast<uint8_t>(profile.generation));
    info.SetEnclosures(static_cast<uint8_t>(profile.enclosures));
    info.SetExtendedVolumes(profile.ExtendedVolumeRecords());
    info.SetUtcClock(profile.utcClock);
    info.SetIpv6(profile.ipv6);
    return record;
}

std::vector<uint8_t> BuildRaidSetRecord(const ControllerProfile& profile, int number) {
    std::vector<uint8_t> record(zym::kRaidSetSize, 0);
    const RaidSetProfile* set = FindSet(profile, number);
    if (set == nullptr) {
        return record;
    }
    zym::RaidSetWriter raidSet(record.data());
    // Member disks take consecutive slots, set after set.
    int firstSlot = 0;
    // Example: set 0 with 3 members and set 1 with 4 give set 1 slots 3 to 6. Only set numbers
    // matter here, not their order in the list.
    for (const RaidSetProfile& other : profile.raidSets) {
        if (other.number < number) {
            firstSlot += other.members;
        }
    }
    raidSet.SetName(set->name);
    raidSet.SetSmallestMember(kMemberDiskBlocks);
    // Members beyond kRaidSetMaxMembers get no slot entry, yet the member count below still
    // reports the full number.
    for (int i = 0; i < set->members && i < static_cast<int>(zym::kRaidSetMaxMembers); ++i) {
        raidSet.SetMember(static_cast<size_t>(i), static_cast<uint8_t>(firstSlot + i));
        // Generation 3 places every member in enclosure 1.
        if (profile.generation == 3) {
            raidSet.SetMemberEnclosure(static_cast<size_t>(i), 1);
        }
    }
    raidSet.SetMemberCount(static_cast<uint8_t>(set->members));
    raidSet.SetState(zym::kRaidSetStateComplete);
    size_t count = 0;
    bool degraded = false;
    for (const VolumeProfile& volume : profile.volumes) {
        // A volume counts only when the writer accepts its number at the next position. A volume
        // it rejects neither raises the count nor marks the set degraded.
        if (volume.raidSet == number && raidSet.SetVolumeNumber(count, static_cast<uint8_t>(volume.number))) {
            ++count;
            degraded = degraded || volume.degraded;
        }
    }
    // A set missing a member is degraded, whichever of its volumes noticed.
    raidSet.SetDegraded(degraded ? 1 : 0);
    raidSet.SetVolumeCount(static_cast<uint8_t>(count));
    // Only a 128-volume limit sets kRaidSetOf128Volumes; any other limit leaves the field zero.
    raidSet.SetVolumeLimit(profile.VolumeLimit() == 0x80 ? zym::kRaidSetOf128Volumes : 0);
    return record;
}

std::vector<uint8_t> BuildVolumeRecord(const ControllerProfile& profile, int number) {
    std::vector<uint8_t> record(zym::kVolumeReplySize, 0);
    const VolumeProfile* volume = FindVolume(profile, number);
    if (volume == nullptr) {
        return record;
    }
    const RaidSetProfile* set = FindSet(profile, volume->raidSet);
    zym::VolumeWriter reply(record.data());
    reply.SetName(volume->name);
    reply.SetCapacity(volume->capacityGb * kBlocksPerGb);
    reply.SetStripe(kStripeBlocks);
    // The volume number splits into a target and a LUN; for example, volume 35 is target 3, LUN 2.
    reply.SetTarget(static_cast<uint8_t>(number % 16));
    reply.SetLun(static_cast<uint8_t>(number / 16));
    reply.SetTagged(true);
    reply.SetWriteBack(1);
    // A volume whose set is missing reports zero members.
    reply.SetMembers(static_cast<uint8_t>(set != nullptr ? set->members : 0));
    reply.SetRaidLevel(static_cast<uint8_t>(volume->raidLevel));
    reply.SetRaidSet(static_cast<uint8_t>(volume->raidSet));
    reply.SetState(volume->state);
    reply.SetProgress(volume->progress);
    reply.SetFlags(volume->flags);
    reply.SetDegraded(volume->degraded ? 1 : 0);
    if (profile.ExtendedVolumeRecords()) {
        char serial[zym::kVolumeSerialTextSize + 1];
        // The text is at most 12 characters of the controller serial followed by the volume number
        // as four zero-padded digits; for example, serial "AB12" and volume 7 give "AB120007".
        // snprintf cuts the text to kVolumeSerialTextSize.
        std::snprintf(serial, sizeof(serial), "%.12s%04d", profile.serial.c_str(), number);
        reply.SetIdentification(serial);
        // The text the library's record and the support report show.
        reply.SetReplySerialText(serial);
        reply.SetSpannedSets(1);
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

// Bitmap A holds every profile volume except those listed in volumesOnlyInBitmapB.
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
    // Bitmap B comes from the two lists rather than from the volumes themselves. A number that
    // appears in both lists sets its bit only once.
    std::vector<int> numbers = profile.volumesInBothBitmaps;
    numbers.insert(numbers.end(), profile.volumesOnlyInBitmapB.begin(), profile.volumesOnlyInBitmapB.end());
    return Bitmap(profile.VolumeLimit(), numbers);
}

}  // namespace zymsim
