// Digests, ciphers and NTLM messages the mail client's logins need, on top of wolfCrypt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mailcrypto {

using Digest16 = std::array<uint8_t, 16>;
using DesBlock = std::array<uint8_t, 8>;
using NtlmResponse = std::array<uint8_t, 24>;

// The wolfCrypt calls below fail only on broken builds; the bool says whether out is valid.
bool Md4(const uint8_t* data, size_t length, Digest16& out);
bool Md5(const uint8_t* data, size_t length, Digest16& out);
bool HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, Digest16& out);
// One block of single DES in ECB mode; the key's parity bits are not checked.
bool DesEcbEncrypt(const DesBlock& key, const DesBlock& in, DesBlock& out);

// NTLM's "Unicode": every byte followed by a zero byte (good for ASCII text only).
std::vector<uint8_t> NtlmWiden(const std::string& text);
// Spreads 7 key bytes over an 8-byte DES key, 7 bits a byte, low bit set for odd parity.
DesBlock NtlmDesKey(const uint8_t* sevenBytes);
// MD4 of the widened password.
bool NtlmNtHash(const std::string& password, Digest16& out);
// NTLMv1: the server challenge encrypted under the three 7-byte thirds of the hash padded to 21 bytes.
bool NtlmV1Response(const Digest16& ntHash, const DesBlock& serverChallenge, NtlmResponse& out);

// Type-1 (negotiate) message: Unicode, OEM and NTLM flags, no domain or workstation.
std::vector<uint8_t> NtlmNegotiateMessage();
// The 8-byte server challenge of a type-2 message; false when the message is too short to hold one.
bool NtlmServerChallenge(const std::vector<uint8_t>& type2, DesBlock& out);
// Type-3 (authenticate) message carrying only the user name and the NT response.
std::vector<uint8_t> NtlmAuthenticateMessage(const std::string& user, const NtlmResponse& ntResponse);

}  // namespace mailcrypto
