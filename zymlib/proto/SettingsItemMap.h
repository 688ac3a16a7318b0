// Where each setting lives in a controller's settings area, per hardware class.
//
// The firmware and the simulator both use this table; it is the one place that knows
// the memory map of the settings area.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kHardwareClasses = 4;
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr size_t kSettingsPageSize = 512;

struct SettingLocation {
    uint32_t address;  // kNoAddress when the class does not have the item
    uint32_t size;     // bytes; 0 when the class does not have the item
};

struct SettingsItemRow {
    int item;
    int access;  // 7 for multi-byte items, 1 for single bytes
    SettingLocation byClass[kHardwareClasses];
};

// The row of an item, or nullptr when there is none.
const SettingsItemRow* FindSettingsItem(int item);

// Location of an item for a hardware class; false when the class does not have it.
bool LocateSetting(int item, int hardwareClass, SettingLocation& location);

// Size in bytes of each class's settings area (the firmware ends it there).
uint32_t SettingsAreaSize(int hardwareClass);

// Item numbers with a meaning of their own.
namespace settings_item {
constexpr int kIpv6Flags = 12;
constexpr int kControllerMode = 10;
constexpr int kTrapIp1 = 44;
constexpr int kTrapPort1 = 47;
constexpr int kTrapLevel = 50;
constexpr int kSnmpOption = 51;
constexpr int kCommunity = 70;
constexpr int kSysContact = 71;
constexpr int kSysLocation = 72;
constexpr int kSysName = 73;
constexpr int kPassword = 74;
constexpr int kIpv6Address = 138;
constexpr int kIpv6Gateway = 139;
constexpr int kTrapText1 = 140;
constexpr int kSnmpV3Trap = 148;
}  // namespace settings_item
