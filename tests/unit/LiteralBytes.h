// Byte strings written out by hand for the wire oracles: hexadecimal text (blanks ignored)
// and runs of zeros, so a table row reads like a dump of the record it stands for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "5E 01 61" -> {0x5E, 0x01, 0x61}; a stray character is a mistake in the table itself.
inline Bytes Hex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            if (c != ' ' && c != '\n') {
                throw std::invalid_argument("not a hex digit in a literal: " + text);
            }
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in a literal: " + text);
    }
    return bytes;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Zeros(size_t count) {
    return Bytes(count, 0);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Where two byte strings part, for a failure message that points at the field.
inline std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    if (at == actual.size() && at == expected.size()) {
        return "equal";
    }
    auto byteAt = [at](const Bytes& bytes) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%02X", at < bytes.size() ? bytes[at] : 0);
        return at < bytes.size() ? std::string(hex) : std::string("end");
    };
    return std::to_string(actual.size()) + " bytes against " + std::to_string(expected.size()) +
           " expected; first difference at offset " + std::to_string(at) + ": " + byteAt(actual) +
           " against " + byteAt(expected);
}
