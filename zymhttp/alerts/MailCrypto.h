// Digests, ciphers and NTLM messages the mail client's logins need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CryptoPrimitives.h"

namespace mailcrypto {

using platform::crypto::DesBlock;
using platform::crypto::Digest16;
using NtlmResponse = std::array<uint8_t, 24>;

using platform::crypto::DesEcbEncrypt;
using platform::crypto::HmacMd5;
using platform::crypto::Md4;
using platform::crypto::Md5;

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
