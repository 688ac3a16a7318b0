/*
 * Buffers command bytes that arrive in pieces. Append adds bytes and drops leading bytes that
 * cannot start a frame. NextFrame takes off one frame once all the bytes its length field declares
 * have arrived, then realigns the rest.
 */
#include "FrameAssembler.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "ZymFrame.h"

namespace zymsim {

void CFrameAssembler::Append(const uint8_t* data, size_t length) {
    m_bytes.insert(m_bytes.end(), data, data + length);
    Resynchronise();
}

void CFrameAssembler::Resynchronise() {
    while (!m_bytes.empty()) {
        size_t known = std::min<size_t>(m_bytes.size(), 3);
        // Only as many signature bytes as are buffered are compared, so a buffer holding just 5E,
        // or 5E 01, is kept until more arrive.
        if (std::memcmp(m_bytes.data(), kFrameSignature, known) == 0) {
            return;
        }
        // The search starts at index 1, so the current first byte is always dropped; with no 0x5E
        // left, the buffer empties.
        auto next = std::find(m_bytes.begin() + 1, m_bytes.end(), kFrameSignature[0]);
        m_bytes.erase(m_bytes.begin(), next);
    }
}

bool CFrameAssembler::NextFrame(std::vector<uint8_t>& frame) {
    if (m_bytes.size() < kFrameCode) {
        return false;
    }
    // The total is L plus the fixed overhead; with the 3-byte signature, 2-byte length and 1-byte
    // checksum, L = 2 gives 8 bytes.
    size_t total = ReadLe16(m_bytes.data() + kFrameLength) + kFrameOverhead;
    if (m_bytes.size() < total) {
        return false;
    }
    frame.assign(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(total));
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(total));
    Resynchronise();
    return true;
}

}  // namespace zymsim
