// The firmware's settings area: a byte-addressed store laid out by the item map of the
// controller's hardware class, filled from the profile at power-on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Profile.h"

namespace zymsim {

class CSettingsArea {
public:
    explicit CSettingsArea(const ControllerProfile& profile);

    int HardwareClass() const { return m_class; }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }

    // One 512-byte page (the part past the end of the area reads as zeros); false when
    // the page starts at or beyond the end.
    bool ReadPage(uint32_t page, std::vector<uint8_t>& bytes) const;

    // False when any byte would fall outside the area.
    bool Write(uint32_t address, const uint8_t* data, size_t length);

    // The item's bytes; false when the class does not have it.
    bool ReadItem(int item, std::vector<uint8_t>& bytes) const;

    // Stores value at the start of the item and zeroes the rest of it; false (nothing
    // written) when the class does not have the item or value is longer than it.
    bool WriteItem(int item, const std::vector<uint8_t>& value);

    // The controller password (item 74) without its padding.
    std::string Password() const;

private:
    void SetItem(int item, const std::vector<uint8_t>& value);
    void SetText(int item, const std::string& text, bool padWithSpaces);
    void SetByte(int item, int value);

    int m_class;
    std::vector<uint8_t> m_bytes;
};

}  // namespace zymsim
