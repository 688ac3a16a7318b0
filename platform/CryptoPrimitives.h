// The old digests and cipher that mail logins still need (NTLM, CRAM-MD5), and the slow
// hash the site's password is kept as, from the TLS library's crypto part, so nothing
// outside platform/ includes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::crypto {

using Digest16 = std::array<uint8_t, 16>;
using DesBlock = std::array<uint8_t, 8>;

// These fail only on broken builds; the bool says whether out is valid.
bool Md4(const uint8_t* data, size_t length, Digest16& out);
bool Md5(const uint8_t* data, size_t length, Digest16& out);
bool HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, Digest16& out);
// One block of single DES in ECB mode; the key's parity bits are not checked.
bool DesEcbEncrypt(const DesBlock& key, const DesBlock& in, DesBlock& out);
// PBKDF2 with HMAC-SHA256: fills all of out from the password, the salt and the iteration count.
bool Pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      int iterations, uint8_t* out, size_t outLength);

}  // namespace platform::crypto
