// Records the library builds from settings items: the system configuration (one byte per
// item) and the IPv6 information.
#pragma once

#include "RecordFields.h"
#include "SettingsItemMap.h"

namespace zym {

// System configuration record, 31 bytes: byte i holds the first byte of item
// kSysConfigItems[i], 255 when it could not be read.
constexpr size_t kSysConfigSize = 31;
constexpr int kSysConfigItems[kSysConfigSize] = {13,  32,  36,  10,  77,  75,  82,  89,  90, 81,  61,
                                                 59,  95,  96,  80,  39,  52,  83,  88,  87, 101, 114,
                                                 115, 107, 106, 116, 136, 137, 118, 105, 126};
constexpr size_t kSysConfigControllerMode = 3;  // 0 legacy, 1 NVMe, 255 unknown
static_assert(kSysConfigItems[kSysConfigControllerMode] == settings_item::kControllerMode);

// IPv6 information record, 128 bytes.
constexpr size_t kIpv6InfoSize = 128;
constexpr size_t kIpv6InfoFlagBit0 = 0;  // bit 0 of the IPv6 flags item, as 0 or 1
constexpr size_t kIpv6InfoFlagBit1 = 1;  // bit 1 of it
constexpr size_t kIpv6InfoAddress = 2;   // 40, the address item's text
constexpr size_t kIpv6InfoGateway = 42;  // 40, the gateway item's text
constexpr size_t kIpv6InfoTextSize = 40;
constexpr size_t kIpv6InfoPrefixLength = 82;
constexpr size_t kIpv6InfoLinkLocal = 83;  // 45, zero-terminated text from the MAC address
constexpr size_t kIpv6InfoLinkLocalSize = 45;
static_assert(kIpv6InfoLinkLocal + kIpv6InfoLinkLocalSize <= kIpv6InfoSize);

}  // namespace zym
