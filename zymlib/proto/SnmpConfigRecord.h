// The SNMP configuration record the library builds from settings items (GetSnmpConfig):
// 356 bytes, blank-filled, then each field copied from its item. Byte 0 tells the
// extended layout (IPv6 and SNMPv3 items: trap destinations as text) from the basic one
// (trap destinations as four address bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteOrder.h"
#include "FixedText.h"

namespace zym {

constexpr size_t kSnmpConfigSize = 356;
constexpr size_t kSnmpConfigExtended = 0;
constexpr size_t kSnmpConfigTrapDestinations = 3;
constexpr size_t kSnmpConfigTrapAddress = 1;  // 48 each, one after the other
constexpr size_t kSnmpConfigTrapAddressSize = 48;
constexpr size_t kSnmpConfigTrapPort = 145;   // 2 each, little-endian
constexpr size_t kSnmpConfigCommunity = 151;  // 16
constexpr size_t kSnmpConfigSysContact = 167;
constexpr size_t kSnmpConfigSysLocation = 199;
constexpr size_t kSnmpConfigSysName = 231;
constexpr size_t kSnmpConfigSysTextSize = 32;
constexpr size_t kSnmpConfigTrapLevel = 263;   // 4, little-endian; 0: no traps
constexpr size_t kSnmpConfigSnmpOption = 267;  // item 51, families 1 and 2 only
// Fields of the extended layout, named by the items they hold.
constexpr size_t kSnmpConfigItem145 = 268;     // 36
constexpr size_t kSnmpConfigItem146 = 304;     // 24
constexpr size_t kSnmpConfigItem147 = 328;     // 24
constexpr size_t kSnmpConfigV3TrapFlag = 352;  // item 148; blank in the basic layout
constexpr size_t kSnmpConfigItem149 = 353;
constexpr size_t kSnmpConfigItem150 = 354;

inline constexpr size_t SnmpConfigTrapAddress(size_t n) {
    return kSnmpConfigTrapAddress + n * kSnmpConfigTrapAddressSize;
}
inline constexpr size_t SnmpConfigTrapPort(size_t n) {
    return kSnmpConfigTrapPort + n * 2;
}
static_assert(SnmpConfigTrapAddress(kSnmpConfigTrapDestinations) == kSnmpConfigTrapPort);

// Named reads of a whole record (kSnmpConfigSize bytes).
class SnmpConfigView {
public:
    explicit SnmpConfigView(const uint8_t* record) : m_record(record) {}

    bool Extended() const { return m_record[kSnmpConfigExtended] != 0; }
    // Trap destination n (0-2) as its raw field.
    const uint8_t* TrapAddressField(size_t n) const { return m_record + SnmpConfigTrapAddress(n); }
    std::string TrapAddressText(size_t n) const {
        return BlankTrimmed(SnmpConfigTrapAddress(n), kSnmpConfigTrapAddressSize);
    }
    uint16_t TrapPort(size_t n) const { return ReadLe16(m_record + SnmpConfigTrapPort(n)); }
    std::string SysContact() const { return BlankTrimmed(kSnmpConfigSysContact, kSnmpConfigSysTextSize); }
    std::string SysLocation() const { return BlankTrimmed(kSnmpConfigSysLocation, kSnmpConfigSysTextSize); }
    std::string SysName() const { return BlankTrimmed(kSnmpConfigSysName, kSnmpConfigSysTextSize); }
    uint32_t TrapLevel() const { return ReadLe32(m_record + kSnmpConfigTrapLevel); }
    // Only the extended layout has the flag; the basic one holds a blank there.
    bool ControllerBuildsV3Traps() const { return Extended() && m_record[kSnmpConfigV3TrapFlag] != 0; }

private:
    // A text field up to its first zero byte, the blanks the record was filled with dropped.
    std::string BlankTrimmed(size_t at, size_t width) const {
        std::string text = ReadFixedText(m_record + at, width);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    const uint8_t* m_record;
};

}  // namespace zym
