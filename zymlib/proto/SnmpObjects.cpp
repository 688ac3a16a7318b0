// Building SNMP objects and writing their BER encoding.
#include <utility>

#include "Snmp.h"

namespace snmp {

namespace {

// Decimal parts of text split at blanks and dots; a part's digits up to its first other
// character count, so "12a" reads 12 and "a" reads 0.
std::vector<uint32_t> DecimalParts(const std::string& text, size_t limit) {
    std::vector<uint32_t> parts;
    size_t at = 0;
    // limit caps the number of parts. Runs of blanks or dots are skipped, so "1..2" reads 1 and 2
    // with no zero between them.
    while (at < text.size() && parts.size() < limit) {
        if (text[at] == ' ' || text[at] == '.') {
            ++at;
            continue;
        }
        uint32_t value = 0;
        bool digits = true;
        // A part ends only at a blank or a dot; after its first non-digit the rest is scanned but
        // ignored.
        for (; at < text.size() && text[at] != ' ' && text[at] != '.'; ++at) {
            digits = digits && text[at] >= '0' && text[at] <= '9';
            if (digits) {
                value = value * 10u + static_cast<uint32_t>(text[at] - '0');
            }
        }
        parts.push_back(value);
    }
    return parts;
}

// Two's complement in the fewest bytes (X.690 8.3.2): a leading 00 or FF goes while the
// next byte's top bit still gives the same sign.
std::vector<uint8_t> TwosComplement(int64_t value) {
    // Takes all eight bytes, most significant first, then trims leading bytes; at least one byte
    // always remains. 128 gives 00 80, -129 gives FF 7F and 0 gives 00.
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift));
    }
    size_t skip = 0;
    while (skip + 1 < bytes.size() && ((bytes[skip] == 0x00 && (bytes[skip + 1] & 0x80) == 0) ||
                                       (bytes[skip] == 0xFF && (bytes[skip + 1] & 0x80) != 0))) {
        ++skip;
    }
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(skip), bytes.end());
}

// Base 128, most significant group first, top bit on every byte but the last (X.690 8.19.2).
void AppendBase128(std::vector<uint8_t>& out, uint64_t value) {
    // Ten groups of seven bits cover any 64-bit value. 300 gives 82 2C, and 0 gives a single 00.
    uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

// Passes a non-null object through, or else builds a T from the given arguments. This lets the
// constructors below always push their full set of children.
template <typename T, typename... Args>
std::unique_ptr<SNMPObject> OrDefault(std::unique_ptr<T> object, Args&&... arguments) {
    if (object) {
        return object;
    }
    return std::make_unique<T>(std::forward<Args>(arguments)...);
}

}  // namespace

void SNMPInteger::Encode(ByteBuffer& out) const {
    // Value() reads the bits as int32. Unsigned kinds widen m_bits instead, so a value with the
    // top bit set encodes as positive, with a leading 00 byte.
    int64_t value = IsUnsigned() ? static_cast<int64_t>(m_bits) : static_cast<int64_t>(Value());
    std::vector<uint8_t> content = TwosComplement(value);
    // If the element does not fit out, AppendElement writes none of it; the result is not checked
    // here.
    AppendElement(out, m_tag, content.data(), content.size());
}

SNMPOctetString::SNMPOctetString(const std::string& text, uint8_t tag) : SNMPObject(tag) {
    m_value.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Null bytes give an empty value.
SNMPOctetString::SNMPOctetString(const uint8_t* bytes, size_t length, uint8_t tag) : SNMPObject(tag) {
    if (bytes != nullptr) {
        m_value.Append(bytes, length);
    }
}

void SNMPOctetString::Encode(ByteBuffer& out) const {
    AppendElement(out, m_tag, m_value.Data(), m_value.Length());
}

SNMPIPAddress::SNMPIPAddress(const std::string& dotted) : SNMPOctetString(nullptr, 0, tag::kIpAddress) {
    for (uint32_t part : DecimalParts(dotted, kDefaultCapacity)) {
        m_value.Append(static_cast<uint8_t>(part));
    }
}

SNMPObjectIdentifier::SNMPObjectIdentifier(const std::string& dotted)
    : SNMPObject(tag::kObjectIdentifier), m_ids(DecimalParts(dotted, kMaxSubIdentifiers)) {}

// Ids beyond kMaxSubIdentifiers are cut off, matching the cap the string constructor passes to
// DecimalParts.
SNMPObjectIdentifier::SNMPObjectIdentifier(std::vector<uint32_t> subIdentifiers)
    : SNMPObject(tag::kObjectIdentifier), m_ids(std::move(subIdentifiers)) {
    if (m_ids.size() > kMaxSubIdentifiers) {
        m_ids.resize(kMaxSubIdentifiers);
    }
}

// Produces dotted decimal, or an empty string when there are no ids.
std::string SNMPObjectIdentifier::Text() const {
    std::string text;
    for (size_t i = 0; i < m_ids.size(); ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(m_ids[i]);
    }
    return text;
}

void SNMPObjectIdentifier::Encode(ByteBuffer& out) const {
    std::vector<uint8_t> content;
    if (!m_ids.empty()) {
        // The first two arcs share one number (X.690 8.19.4).
        uint64_t first = static_cast<uint64_t>(m_ids[0]) * 40u + (m_ids.size() > 1 ? m_ids[1] : 0u);
        AppendBase128(content, first);
        for (size_t i = 2; i < m_ids.size(); ++i) {
            AppendBase128(content, m_ids[i]);
        }
    }
    AppendElement(out, m_tag, content.data(), content.size());
}

void SNMPNull::Encode(ByteBuffer& out) const {
    AppendElement(out, m_tag, nullptr, 0);
}

void SNMPUnknownObject::Encode(ByteBuffer& out) const {
    AppendElement(out, m_tag, m_content.Data(), m_content.Length());
}

void SNMPSequence::Encode(ByteBuffer& out) const {
    // Children that no longer fit the content buffer are left out.
    ByteBuffer content;
    for (const auto& child : m_children) {
        child->Encode(content);
    }
    AppendElement(out, m_tag, content.Data(), content.Length());
}

// Children go in the order ReadPdu expects: three INTEGERs, then the bindings. A null bindings
// pointer becomes a default-built sequence.
SNMPPDU::SNMPPDU(uint8_t tag, int32_t requestId, int32_t errorStatus, int32_t errorIndex,
                 std::unique_ptr<SNMPSequence> bindings)
    : SNMPSequence(tag) {
    Push(std::make_unique<SNMPInteger>(requestId));
    Push(std::make_unique<SNMPInteger>(errorStatus));
    Push(std::make_unique<SNMPInteger>(errorIndex));
    Push(OrDefault(std::move(bindings)));
}

// Null parts become an empty identifier, an address built from empty text, zero TimeTicks and a
// default sequence. The timestamp may be any object type.
SNMPTrapPDU::SNMPTrapPDU(std::unique_ptr<SNMPObjectIdentifier> enterprise,
                         std::unique_ptr<SNMPIPAddress> agent, int32_t genericTrap, int32_t specificTrap,
                         std::unique_ptr<SNMPObject> timeStamp, std::unique_ptr<SNMPSequence> bindings)
    : SNMPSequence(tag::kTrap) {
    Push(OrDefault(std::move(enterprise), std::vector<uint32_t>{}));
    Push(OrDefault(std::move(agent), std::string()));
    Push(std::make_unique<SNMPInteger>(genericTrap));
    Push(std::make_unique<SNMPInteger>(specificTrap));
    Push(timeStamp ? std::move(timeStamp) : std::make_unique<SNMPTimeTicks>(0));
    Push(OrDefault(std::move(bindings)));
}

// A null value becomes NULL, which keeps the two children, name first, that ReadPdu requires.
SNMPVariablePair::SNMPVariablePair(std::unique_ptr<SNMPObjectIdentifier> name,
                                   std::unique_ptr<SNMPObject> value)
    : SNMPSequence(tag::kSequence) {
    Push(OrDefault(std::move(name), std::vector<uint32_t>{}));
    Push(value ? std::move(value) : std::make_unique<SNMPNull>());
}

// Pushes version, community and PDU, the three children Valid() checks, in that order.
SNMPMessage::SNMPMessage(int32_t version, const std::string& community, std::unique_ptr<SNMPSequence> pdu)
    : SNMPSequence(tag::kSequence) {
    Push(std::make_unique<SNMPInteger>(version));
    Push(std::make_unique<SNMPOctetString>(community));
    Push(OrDefault(std::move(pdu)));
}

}  // namespace snmp
