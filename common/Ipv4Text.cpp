/*
 * Parses and prints dotted-quad IPv4 text; ParseIpv4Text builds into a local array and copies it
 * out only at the end, so a failed parse leaves the caller's bytes as they were.
 */
#include "Ipv4Text.h"

#include <cstdio>
#include <cstring>

bool ParseIpv4Text(std::string_view text, uint8_t (&bytes)[4]) {
    uint8_t parsed[4] = {};
    size_t octets = 0;
    bool sawDigit = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            unsigned digit = static_cast<unsigned>(ch - '0');
            unsigned value = digit;
            if (!sawDigit) {
                if (++octets > 4) {
                    return false;
                }
                sawDigit = true;
            } else if (parsed[octets - 1] == 0) {
                return false;  // a leading zero
            } else {
                value = parsed[octets - 1] * 10u + digit;
            }
            if (value > 255) {
                return false;
            }
            parsed[octets - 1] = static_cast<uint8_t>(value);
        } else if (ch == '.' && sawDigit && octets < 4) {
            sawDigit = false;
        } else {
            return false;
        }
    }
    if (octets < 4 || !sawDigit) {
        return false;
    }
    std::memcpy(bytes, parsed, sizeof(parsed));
    return true;
}

std::string FormatIpv4Text(const uint8_t* bytes) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}
