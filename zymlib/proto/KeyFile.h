// The encryption key file: a 64-byte header, one entry per volume, and a CRC-32 of
// everything before it. Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zym {

constexpr char kKeyFileTag[] = "ZymEncryptionKeyFile";
constexpr size_t kKeyFileTagField = 56;  // the tag, then spaces
constexpr size_t kKeyFileLengthOffset = 60;
constexpr size_t kKeyFileHeaderSize = 64;
constexpr size_t kKeyTextLength = 256;

// The published reflected CRC-32 (polynomial 0xEDB88320, initial 0xFFFFFFFF, final
// complement): "123456789" gives 0xCBF43926.
uint32_t Crc32(const uint8_t* data, size_t length);

// Key bytes by key type: 1 → 64, 3 → 32, 0 and 2 → 256; -1 for any other type.
int KeyLengthForType(int keyType);

struct KeyFileEntry {
    uint8_t volumeName[16] = {};
    uint8_t identification[16] = {};
    uint16_t keyType = 0;
    std::string key;
};

std::vector<uint8_t> BuildKeyFile(const std::vector<KeyFileEntry>& entries);

// Source of random bytes; false when it failed.
using RandomSource = std::function<bool(uint8_t*, size_t)>;

// A volume key: the first keyLength characters of a 256-character text of lower-case
// letters, its first letter made upper case and one character (position 1 to 254)
// made a space. Every choice is drawn evenly from `random`. False when random failed.
bool MakeVolumeKey(int keyLength, const RandomSource& random, std::string& key);

}  // namespace zym
