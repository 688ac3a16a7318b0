/*
 * Makes arbitrary bytes into valid UTF-8 by scanning left to right. At each position, a
 * well-formed sequence is copied whole; otherwise the single byte is re-encoded as a two-byte
 * Latin-1 character.
 */
#include "Utf8Text.h"

#include <cstdint>

namespace metrics {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[at] (RFC 3629, section 4),
// 0 when the bytes there are not one.
size_t WellFormedLength(std::string_view text, size_t at) {
    // byte has no bounds check; only byte(0) is read unguarded, and the caller keeps at below the
    // size. continuation checks the end before it reads.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    auto continuation = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
        return at + i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start overlong forms, so this range begins at 0xC2. Leads
    // 0x80 to 0xBF, and leads above 0xF4, reach the final return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        // E0 80 80 fails because after 0xE0 the second byte must be at least 0xA0. ED A0 80, a
        // surrogate, fails because after 0xED the second byte must be at most 0x9F.
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string ToValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = WellFormedLength(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        auto latin1 = static_cast<uint8_t>(bytes[at]);
        // 0xE9 becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29). A truncated sequence at the end,
        // such as a lone 0xC3, is re-encoded the same way, one byte at a time.
        text.push_back(static_cast<char>(0xC0 | (latin1 >> 6)));
        text.push_back(static_cast<char>(0x80 | (latin1 & 0x3F)));
        ++at;
    }
    return text;
}

}  // namespace metrics
