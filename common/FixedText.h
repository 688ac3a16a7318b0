// Text in fixed-width record fields: the text, then zero bytes to the field's width. A
// text as wide as its field has no terminating zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The field's text up to its first zero byte, at most width characters.
inline std::string ReadFixedText(const uint8_t* at, size_t width) {
    const char* chars = reinterpret_cast<const char*>(at);
    return std::string(chars, strnlen(chars, width));
}

// Writes text cut to width and fills the rest of the field with zero bytes.
inline void WriteFixedText(uint8_t* at, size_t width, std::string_view text) {
    size_t length = std::min(text.size(), width);
    std::memcpy(at, text.data(), length);
    std::memset(at + length, 0, width - length);
}
