// Collects command bytes written to the driver until they form whole frames
// (5E 01 61, 16-bit length L, L bytes, checksum). Bytes that cannot start a frame are
// dropped up to the next 0x5E.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zymsim {

class CFrameAssembler {
public:
    void Append(const uint8_t* data, size_t length);

    // Takes the next complete frame out; false while none is complete.
    bool NextFrame(std::vector<uint8_t>& frame);

    void Clear() { m_bytes.clear(); }
    size_t Pending() const { return m_bytes.size(); }

private:
    // Drops leading bytes until the buffer starts with what may still become a frame.
    void Resynchronise();

    std::vector<uint8_t> m_bytes;
};

}  // namespace zymsim
