/*
 * Base64 with the standard alphabet. Encode packs each 3 bytes into 24 bits and emits four 6-bit
 * characters, padding a short last group with '='. Decode maps characters back through SextetOf,
 * skipping anything else, and unpacks each four sextets into three bytes. The string and vector
 * overloads forward to the pointer form.
 */
#include "CBase64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of one alphabet character, or -1 for anything else.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string CBase64::Encode(const uint8_t* data, size_t length) const {
    std::string out;
    // Exact output size: 4 characters per started group of 3 bytes, so 5 bytes give 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // Example: one byte 0x4D gives "TQ==" and the two bytes "Ma" give "TWE=".
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2) {
            v |= uint32_t(data[i + 1]) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string CBase64::Encode(const std::string& bytes) const {
    return Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string CBase64::Encode(const std::vector<uint8_t>& bytes) const {
    return Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> CBase64::Decode(const std::string& text) const {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int count = 0;
    for (char c : text) {
        int v = SextetOf(c);
        if (v < 0) {
            continue;
        }
        acc = (acc << 6) | uint32_t(v);
        // Four sextets make 24 bits, emitted high byte first, so "TWFu" yields the bytes of "Man".
        if (++count == 4) {
            out.push_back(uint8_t(acc >> 16));
            out.push_back(uint8_t(acc >> 8));
            out.push_back(uint8_t(acc));
            acc = 0;
            count = 0;
        }
    }
    // A partial group of n characters carries n - 1 whole bytes.
    if (count >= 2) {
        // The partial sextets are moved into the high bits. "TQ" (count 2) is shifted by 12 and
        // gives the single byte 0x4D. A lone leftover character gives nothing.
        acc <<= 6 * (4 - count);
        out.push_back(uint8_t(acc >> 16));
        if (count == 3) {
            out.push_back(uint8_t(acc >> 8));
        }
    }
    return out;
}
