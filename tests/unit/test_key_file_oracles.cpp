// Byte oracles for the encryption key file, written out by hand from its layout in
// docs/commands.md: a 64-byte header ("ZymEncryptionKeyFile", spaces to byte 56, four
// zero bytes, the file's length), one entry per volume (name, identification, key type,
// key length, key) and the CRC-32 of everything before it. The CRC values were worked out
// with an independent CRC-32 (zlib's), so a table or bit-order mistake in the writer fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KeyFile.h"
#include "LiteralBytes.h"

namespace {

const Bytes kHeaderTag = Cat({Text("ZymEncryptionKeyFile"), Bytes(36, ' ')});

const char kFirstKey[] = "Abcdefghijklmnopqrstuv xyzabcdef";  // type 3: 32 characters
const char kSecondKey[] =                                     // type 1: 64 characters
    "Qwertyuiop asdfghjkl"
    "zxcvbnmqwezxcvbnmqwezxcvbnmqwezxcvbnmqwertyu";

zym::KeyFileEntry Entry(const char* name, const char* identification, uint16_t type, const char* key) {
    zym::KeyFileEntry entry;
    std::memcpy(entry.volumeName, name, std::strlen(name));
    std::memcpy(entry.identification, identification, std::strlen(identification));
    entry.keyType = type;
    entry.key = key;
    return entry;
}

struct KeyFileCase {
    const char* what;
    std::vector<zym::KeyFileEntry> entries;
    Bytes file;
};

std::vector<KeyFileCase> KeyFiles() {
    const Bytes firstEntry = Cat({Text("Secure-Vol"), Zeros(6), Text("Z1880A00010003"), Zeros(2),
                                  Hex("03 00 20 00"), Text(kFirstKey)});
    const Bytes secondEntry = Cat(
        {Text("Vault"), Zeros(11), Text("Z1880A00010004"), Zeros(2), Hex("01 00 40 00"), Text(kSecondKey)});
    return {
        // 68 bytes: the header and the CRC alone.
        {"no encrypted volume", {}, Cat({kHeaderTag, Hex("00 00 00 00 44 00 00 00"), Hex("9C F4 81 0D")})},
        // 64 + 36 + 32 + 4 = 136 = 0x88.
        {"one volume, key type 3",
         {Entry("Secure-Vol", "Z1880A00010003", 3, kFirstKey)},
         Cat({kHeaderTag, Hex("00 00 00 00 88 00 00 00"), firstEntry, Hex("F4 2A BF 1F")})},
        // 64 + 68 + 100 + 4 = 236 = 0xEC.
        {"two volumes, key types 3 and 1",
         {Entry("Secure-Vol", "Z1880A00010003", 3, kFirstKey),
          Entry("Vault", "Z1880A00010004", 1, kSecondKey)},
         Cat({kHeaderTag, Hex("00 00 00 00 EC 00 00 00"), firstEntry, secondEntry, Hex("E6 64 95 1F")})},
    };
}

TEST(KeyFileOracle, WrittenAsTheLiteralFile) {
    for (const KeyFileCase& c : KeyFiles()) {
        SCOPED_TRACE(c.what);
        Bytes built = zym::BuildKeyFile(c.entries);
        EXPECT_EQ(built, c.file) << FirstDifference(built, c.file);
    }
}

TEST(KeyFileOracle, TheLiteralFilesPassAReadersChecks) {
    for (const KeyFileCase& c : KeyFiles()) {
        SCOPED_TRACE(c.what);
        const Bytes& file = c.file;
        ASSERT_GE(file.size(), 68u);
        // The stored CRC is that of everything before it ...
        uint32_t stored = static_cast<uint32_t>(file[file.size() - 4]) | file[file.size() - 3] << 8 |
                          file[file.size() - 2] << 16 | static_cast<uint32_t>(file[file.size() - 1]) << 24;
        EXPECT_EQ(zym::Crc32(file.data(), file.size() - 4), stored);
        // ... so over the whole file, CRC included, the CRC-32 leaves its fixed residue.
        EXPECT_EQ(zym::Crc32(file.data(), file.size()), 0x2144DF1Cu);

        // The entries fill the file exactly, each key as long as its type says.
        size_t at = 64;
        size_t entries = 0;
        while (at + 4 < file.size()) {
            ASSERT_LE(at + 36, file.size() - 4);
            int type = file[at + 32] | file[at + 33] << 8;
            size_t length = static_cast<size_t>(file[at + 34] | file[at + 35] << 8);
            EXPECT_EQ(zym::KeyLengthForType(type), static_cast<int>(length));
            at += 36 + length;
            ++entries;
        }
        EXPECT_EQ(at + 4, file.size());
        EXPECT_EQ(entries, c.entries.size());
    }
}

TEST(KeyFileOracle, OneChangedByteBreaksTheCrc) {
    const Bytes file = KeyFiles()[1].file;
    for (size_t at : {size_t{0}, size_t{60}, size_t{64}, size_t{100}, file.size() - 5}) {
        Bytes changed = file;
        changed[at] ^= 0x01;
        EXPECT_NE(zym::Crc32(changed.data(), changed.size()), 0x2144DF1Cu) << "byte " << at;
    }
}

}  // namespace
