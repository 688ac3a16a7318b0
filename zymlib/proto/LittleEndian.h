// Little-endian numbers in controller records (the controllers and this host agree on the
// byte order; memcpy keeps unaligned reads defined).
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t ReadU16(const uint8_t* at) {
    uint16_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

inline uint32_t ReadU32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

inline uint64_t ReadU64(const uint8_t* at) {
    uint64_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}
