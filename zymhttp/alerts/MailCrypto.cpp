#include "MailCrypto.h"

#include <cstring>

#include "ByteOrder.h"

namespace mailcrypto {

namespace {

constexpr uint8_t kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// Unicode is offered as well as OEM: the Type-3 message carries the user name in Unicode,
// and servers that go by the Type-1 flags (Cyrus SASL) would otherwise misread it.
constexpr uint32_t kNtlmNegotiateFlags = 0x00000203;     // Unicode | OEM | NTLM
constexpr uint32_t kNtlmAuthenticateFlags = 0x00000201;  // Unicode | NTLM

// Message fields (MS-NLMP 2.2.1): every message opens with the signature and its type.
constexpr size_t kNtlmMessageType = 8;
constexpr uint32_t kNtlmNegotiate = 1;
constexpr uint32_t kNtlmAuthenticate = 3;
constexpr size_t kNtlmNegotiateSize = 32;
constexpr size_t kNtlmNegotiateFlagsField = 12;
constexpr size_t kNtlmChallengeOffset = 24;  // the server challenge of the Type-2 message
// Type-3: six security buffers, then the flags; the payload follows the header.
constexpr size_t kNtlmLmResponseField = 12;
constexpr size_t kNtlmNtResponseField = 20;
constexpr size_t kNtlmDomainField = 28;
constexpr size_t kNtlmUserField = 36;
constexpr size_t kNtlmWorkstationField = 44;
constexpr size_t kNtlmSessionKeyField = 52;
constexpr size_t kNtlmAuthenticateFlagsField = 60;
constexpr size_t kNtlmType3Header = 64;
static_assert(kNtlmAuthenticateFlagsField + 4 == kNtlmType3Header);

// Security buffer: length, maximum length, offset.
constexpr size_t kBufferLength = 0;
constexpr size_t kBufferMaximumLength = 2;
constexpr size_t kBufferOffset = 4;

// Security buffer: length, maximum length, offset.
void PutBuffer(std::vector<uint8_t>& m, size_t at, size_t length, size_t offset) {
    WriteLe16(m.data() + at + kBufferLength, static_cast<uint16_t>(length));
    WriteLe16(m.data() + at + kBufferMaximumLength, static_cast<uint16_t>(length));
    WriteLe32(m.data() + at + kBufferOffset, static_cast<uint32_t>(offset));
}

std::vector<uint8_t> NtlmHeader(size_t size, uint32_t type) {
    std::vector<uint8_t> m(size, 0);
    std::memcpy(m.data(), kNtlmSignature, sizeof kNtlmSignature);
    WriteLe32(m.data() + kNtlmMessageType, type);
    return m;
}

}  // namespace

std::vector<uint8_t> NtlmWiden(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

DesBlock NtlmDesKey(const uint8_t* k) {
    DesBlock key = {
        k[0],
        uint8_t((k[0] << 7) | (k[1] >> 1)),
        uint8_t((k[1] << 6) | (k[2] >> 2)),
        uint8_t((k[2] << 5) | (k[3] >> 3)),
        uint8_t((k[3] << 4) | (k[4] >> 4)),
        uint8_t((k[4] << 3) | (k[5] >> 5)),
        uint8_t((k[5] << 2) | (k[6] >> 6)),
        uint8_t(k[6] << 1),
    };
    for (uint8_t& b : key) {
        // Seven key bits on top, the parity bit below making the count of ones odd.
        uint8_t high = b & 0xFE;
        b = uint8_t(high | ((__builtin_popcount(high) & 1) ? 0 : 1));
    }
    return key;
}

bool NtlmNtHash(const std::string& password, Digest16& out) {
    std::vector<uint8_t> wide = NtlmWiden(password);
    return Md4(wide.data(), wide.size(), out);
}

bool NtlmV1Response(const Digest16& ntHash, const DesBlock& serverChallenge, NtlmResponse& out) {
    uint8_t padded[21] = {};
    std::memcpy(padded, ntHash.data(), ntHash.size());
    for (int third = 0; third < 3; ++third) {
        DesBlock block;
        if (!DesEcbEncrypt(NtlmDesKey(padded + 7 * third), serverChallenge, block)) {
            return false;
        }
        std::memcpy(out.data() + 8 * third, block.data(), block.size());
    }
    return true;
}

std::vector<uint8_t> NtlmNegotiateMessage() {
    std::vector<uint8_t> m = NtlmHeader(kNtlmNegotiateSize, kNtlmNegotiate);
    WriteLe32(m.data() + kNtlmNegotiateFlagsField, kNtlmNegotiateFlags);
    return m;
}

bool NtlmServerChallenge(const std::vector<uint8_t>& type2, DesBlock& out) {
    if (type2.size() < kNtlmChallengeOffset + out.size()) {
        return false;
    }
    std::memcpy(out.data(), type2.data() + kNtlmChallengeOffset, out.size());
    return true;
}

std::vector<uint8_t> NtlmAuthenticateMessage(const std::string& user, const NtlmResponse& ntResponse) {
    std::vector<uint8_t> wideUser = NtlmWiden(user);
    size_t userOffset = kNtlmType3Header;
    size_t ntOffset = userOffset + wideUser.size();
    size_t end = ntOffset + ntResponse.size();

    std::vector<uint8_t> m = NtlmHeader(end, kNtlmAuthenticate);
    PutBuffer(m, kNtlmLmResponseField, 0, ntOffset);
    PutBuffer(m, kNtlmNtResponseField, ntResponse.size(), ntOffset);
    PutBuffer(m, kNtlmDomainField, 0, kNtlmType3Header);
    PutBuffer(m, kNtlmUserField, wideUser.size(), userOffset);
    PutBuffer(m, kNtlmWorkstationField, 0, ntOffset);
    PutBuffer(m, kNtlmSessionKeyField, 0, end);
    WriteLe32(m.data() + kNtlmAuthenticateFlagsField, kNtlmAuthenticateFlags);
    std::memcpy(m.data() + userOffset, wideUser.data(), wideUser.size());
    std::memcpy(m.data() + ntOffset, ntResponse.data(), ntResponse.size());
    return m;
}

}  // namespace mailcrypto
