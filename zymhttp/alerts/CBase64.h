// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding, as used by SMTP AUTH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBase64 {
public:
    // Every 3 bytes become 4 characters; a last group of 1 or 2 bytes is padded with '='.
    std::string Encode(const uint8_t* data, size_t length) const;
    std::string Encode(const std::string& bytes) const;
    std::string Encode(const std::vector<uint8_t>& bytes) const;

    // Lenient: characters outside the alphabet ('=' and line breaks included) are skipped.
    // A trailing group of n < 4 characters yields n - 1 bytes.
    std::vector<uint8_t> Decode(const std::string& text) const;
};
