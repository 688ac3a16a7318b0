/*
 * Builds the encryption key file as one byte vector and makes random volume key text. BuildKeyFile
 * writes the space-padded tag header, then each entry as 36 bytes of fixed fields followed by its
 * key bytes, then the total length at offset 60 and a CRC-32 over everything before the CRC.
 * MakeVolumeKey takes each letter and the space position from DrawBelow, which draws from the
 * caller's RandomSource and stops with false on the first failed read.
 */
#include "KeyFile.h"

#include <array>
#include <cstring>

namespace zym {

namespace {

std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Each table entry is its index run through eight one-bit steps, shifting right and
            // XORing the polynomial whenever the bit shifted out was 1.
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A number below `bound` (at most 256), drawn from whole bytes without modulo bias:
// bytes past the largest multiple of bound are drawn again.
bool DrawBelow(unsigned bound, const RandomSource& random, unsigned& value) {
    // For bound 26: 256 % 26 is 22, so limit is 234 and bytes 234 to 255 are drawn again, leaving
    // nine byte values for each letter; for bound 255 only byte 255 is redrawn.
    unsigned limit = 256 - 256 % bound;
    uint8_t byte = 0;
    do {
        if (!random(&byte, 1)) {
            return false;
        }
    } while (byte >= limit);
    value = byte % bound;
    return true;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length) {
    // A function-local static, so the table is built once on the first call.
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

int KeyLengthForType(int keyType) {
    switch (keyType) {
        case 0:
        case 2:
            return 256;
        case 1:
            return 64;
        case 3:
            return 32;
        default:
            return -1;
    }
}

std::vector<uint8_t> BuildKeyFile(const std::vector<KeyFileEntry>& entries) {
    std::vector<uint8_t> file(kKeyFileHeaderSize, 0);
    // The tag is copied without its terminating NUL over a field of spaces; bytes 56 to 63 stay
    // zero apart from the length at 60.
    std::memset(file.data(), ' ', kKeyFileTagField);
    std::memcpy(file.data(), kKeyFileTag, sizeof(kKeyFileTag) - 1);
    for (const KeyFileEntry& entry : entries) {
        size_t at = file.size();
        // Entry layout: volume name 16, identification 16, key type 2, key length 2, then the key
        // bytes.
        file.resize(at + 36 + entry.key.size());
        std::memcpy(file.data() + at, entry.volumeName, 16);
        std::memcpy(file.data() + at + 16, entry.identification, 16);
        PutLe(file, at + 32, entry.keyType, 2);
        PutLe(file, at + 34, static_cast<uint32_t>(entry.key.size()), 2);
        std::memcpy(file.data() + at + 36, entry.key.data(), entry.key.size());
    }
    size_t crcAt = file.size();
    file.resize(crcAt + 4);
    // The length counts the 4 CRC bytes and is written before the CRC so the CRC covers it; with
    // no entries it is 64 + 4 = 68.
    PutLe(file, kKeyFileLengthOffset, static_cast<uint32_t>(file.size()), 4);
    PutLe(file, crcAt, Crc32(file.data(), crcAt), 4);
    return file;
}

bool MakeVolumeKey(int keyLength, const RandomSource& random, std::string& key) {
    // A keyLength of 0 passes and yields an empty key, but the full text is still drawn.
    if (keyLength < 0 || keyLength > static_cast<int>(kKeyTextLength)) {
        return false;
    }
    std::string text(kKeyTextLength, 'a');
    for (char& c : text) {
        unsigned letter = 0;
        if (!DrawBelow(26, random, letter)) {
            return false;
        }
        c = static_cast<char>('a' + letter);
    }
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    // Position 1 to 254: a draw of 0 counts as 1, so the capital first letter stays.
    unsigned position = 0;
    if (!DrawBelow(255, random, position)) {
        return false;
    }
    text[position == 0 ? 1 : position] = ' ';
    // The space may lie past keyLength: with keyLength 32 and position 200 the key holds no space.
    key = text.substr(0, static_cast<size_t>(keyLength));
    return true;
}

}  // namespace zym
