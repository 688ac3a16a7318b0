// Numbers in byte buffers, in a stated byte order.
//
// Controller records, driver messages and login messages are little-endian whatever the
// host; the few big-endian fields (SCSI log pages, IPv4 addresses) say so at the call.
// The Read/Write helpers trust the caller to have checked the length; ByteReader checks
// every read itself, for bytes that came from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline uint16_t ReadLe16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t ReadLe32(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

inline uint64_t ReadLe64(const uint8_t* at) {
    return uint64_t{ReadLe32(at)} | (uint64_t{ReadLe32(at + 4)} << 32);
}

inline uint16_t ReadBe16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

inline uint32_t ReadBe32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

inline void WriteLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteLe32(uint8_t* at, uint32_t value) {
    WriteLe16(at, static_cast<uint16_t>(value));
    WriteLe16(at + 2, static_cast<uint16_t>(value >> 16));
}

inline void WriteLe64(uint8_t* at, uint64_t value) {
    WriteLe32(at, static_cast<uint32_t>(value));
    WriteLe32(at + 4, static_cast<uint32_t>(value >> 32));
}

inline void WriteBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// A little-endian number of 1 to 8 bytes (fields whose width a table gives).
inline uint64_t ReadLeN(const uint8_t* at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= uint64_t{at[i]} << (8 * i);
    }
    return value;
}

inline void WriteLeN(uint8_t* at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Appends at the end of a message under construction.
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    AppendLe16(out, static_cast<uint16_t>(value));
    AppendLe16(out, static_cast<uint16_t>(value >> 16));
}

// Reads from bytes of untrusted length: a field that does not lie wholly inside the span
// reads as std::nullopt, never past its end.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(const std::vector<uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t Size() const { return m_size; }
    // True when count bytes from at lie inside the span.
    bool Holds(size_t at, size_t count) const { return at <= m_size && count <= m_size - at; }
    // The bytes from at on, or nullptr when count of them do not lie inside the span.
    const uint8_t* Bytes(size_t at, size_t count) const { return Holds(at, count) ? m_data + at : nullptr; }

    std::optional<uint8_t> U8(size_t at) const {
        return Holds(at, 1) ? std::optional<uint8_t>(m_data[at]) : std::nullopt;
    }
    std::optional<uint16_t> Le16(size_t at) const {
        return Holds(at, 2) ? std::optional<uint16_t>(ReadLe16(m_data + at)) : std::nullopt;
    }
    std::optional<uint32_t> Le32(size_t at) const {
        return Holds(at, 4) ? std::optional<uint32_t>(ReadLe32(m_data + at)) : std::nullopt;
    }
    std::optional<uint64_t> Le64(size_t at) const {
        return Holds(at, 8) ? std::optional<uint64_t>(ReadLe64(m_data + at)) : std::nullopt;
    }
    std::optional<uint32_t> Be32(size_t at) const {
        return Holds(at, 4) ? std::optional<uint32_t>(ReadBe32(m_data + at)) : std::nullopt;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};
