/*
 * Keeps one hardware class's settings area as a single byte buffer whose size the class decides,
 * filled at construction from the profile's trap, SNMP, IPv6 and password settings. Items are
 * placed through LocateSetting for that class. Items the class lacks, or whose place runs past the
 * buffer, are skipped on construction-time writes and fail on item reads and writes. Page reads
 * and raw address writes use the same bytes, so each path sees the other's changes.
 */
#include "SettingsArea.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "SettingsItemMap.h"

namespace zymsim {

CSettingsArea::CSettingsArea(const ControllerProfile& profile)
    : m_class(profile.hardwareClass), m_bytes(SettingsAreaSize(profile.hardwareClass), 0) {
    namespace item = settings_item;
    SetByte(item::kControllerMode, profile.controllerMode);
    // Three trap destinations each take an address, a little-endian port and a text, at
    // consecutive item numbers from kTrapIp1, kTrapPort1 and kTrapText1.
    for (int i = 0; i < 3; ++i) {
        SetItem(item::kTrapIp1 + i, {profile.trapIp[i].begin(), profile.trapIp[i].end()});
        uint16_t port = profile.trapPort[i];
        std::vector<uint8_t> portBytes;
        AppendLe16(portBytes, port);
        SetItem(item::kTrapPort1 + i, portBytes);
        SetText(item::kTrapText1 + i, profile.trapText[i], false);
    }
    SetByte(item::kTrapLevel, profile.trapLevel);
    SetByte(item::kSnmpOption, profile.snmpOption);
    SetText(item::kCommunity, profile.community, profile.padWithSpaces);
    SetText(item::kSysContact, profile.sysContact, profile.padWithSpaces);
    SetText(item::kSysLocation, profile.sysLocation, profile.padWithSpaces);
    SetText(item::kSysName, profile.sysName, profile.padWithSpaces);
    SetText(item::kPassword, profile.password, profile.padWithSpaces);
    SetByte(item::kIpv6Flags, profile.ipv6Flags);
    SetText(item::kIpv6Address, profile.ipv6Address, false);
    SetText(item::kIpv6Gateway, profile.ipv6Gateway, false);
    SetByte(item::kSnmpV3Trap, profile.snmpV3Trap);
}

void CSettingsArea::SetItem(int item, const std::vector<uint8_t>& value) {
    SettingLocation location;
    if (!LocateSetting(item, m_class, location) || location.address + location.size > m_bytes.size()) {
        return;  // this class has no such item
    }
    // The whole item is zeroed first, so a shorter value leaves zeros after it and a longer one is
    // cut to the item size.
    std::fill_n(m_bytes.begin() + location.address, location.size, 0);
    std::copy_n(value.begin(), std::min<size_t>(value.size(), location.size),
                m_bytes.begin() + location.address);
}

void CSettingsArea::SetText(int item, const std::string& text, bool padWithSpaces) {
    SettingLocation location;
    if (!LocateSetting(item, m_class, location)) {
        return;
    }
    // The text is padded to the item size and cut if longer; for example, "abc" in an 8-byte
    // space-padded item becomes "abc" followed by five spaces.
    std::vector<uint8_t> value(location.size, padWithSpaces ? ' ' : 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), location.size), value.begin());
    SetItem(item, value);
}

void CSettingsArea::SetByte(int item, int value) {
    SetItem(item, {static_cast<uint8_t>(value)});
}

bool CSettingsArea::ReadPage(uint32_t page, std::vector<uint8_t>& bytes) const {
    uint64_t start = static_cast<uint64_t>(page) * kSettingsPageSize;
    if (start >= m_bytes.size()) {
        return false;
    }
    bytes.assign(kSettingsPageSize, 0);
    // The last page may be partial; bytes past the end of the area read as zero.
    size_t count = std::min<size_t>(kSettingsPageSize, m_bytes.size() - start);
    std::memcpy(bytes.data(), m_bytes.data() + start, count);
    return true;
}

bool CSettingsArea::Write(uint32_t address, const uint8_t* data, size_t length) {
    // The write must fit wholly, and the 64-bit sum keeps a large address plus length from
    // wrapping past the check.
    if (static_cast<uint64_t>(address) + length > m_bytes.size()) {
        return false;
    }
    std::memcpy(m_bytes.data() + address, data, length);
    return true;
}

bool CSettingsArea::ReadItem(int item, std::vector<uint8_t>& bytes) const {
    SettingLocation location;
    if (!LocateSetting(item, m_class, location) || location.address + location.size > m_bytes.size()) {
        return false;
    }
    bytes.assign(m_bytes.begin() + location.address, m_bytes.begin() + location.address + location.size);
    return true;
}

bool CSettingsArea::WriteItem(int item, const std::vector<uint8_t>& value) {
    SettingLocation location;
    // Unlike SetItem, a value longer than the item is refused here instead of cut.
    if (!LocateSetting(item, m_class, location) || location.address + location.size > m_bytes.size() ||
        value.size() > location.size) {
        return false;
    }
    SetItem(item, value);
    return true;
}

std::string CSettingsArea::Password() const {
    std::vector<uint8_t> bytes;
    if (!ReadItem(settings_item::kPassword, bytes)) {
        return "";
    }
    // The text stops at the first zero and loses its trailing spaces, so an all-space or all-zero
    // item gives "".
    std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace zymsim
