// Byte buffers, length octets, the element reader and decoding by tag.
#include "Snmp.h"

namespace snmp {

// With null bytes the buffer starts empty. Otherwise the first bytes go through Append, so bytes
// that exceed the capacity leave the buffer empty rather than cut short.
ByteBuffer::ByteBuffer(const uint8_t* bytes, size_t length, size_t capacity) : m_capacity(capacity) {
    if (bytes != nullptr) {
        Append(bytes, length);
    }
}

// All or nothing: when length exceeds the room Remaining() reports, nothing is added and false
// comes back. A caller therefore never has to handle a partial copy.
bool ByteBuffer::Append(const uint8_t* bytes, size_t length) {
    if (length > Remaining()) {
        return false;
    }
    if (length > 0) {
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    return true;
}

// Builds a BER definite length. Below 0x80 it is a single octet. Otherwise it is 0x80 plus the
// count of the big-endian octets that follow, with no leading zero octet. For 300 the loop yields
// 01 2C and the result is 82 01 2C; 0x80 gives 81 80.
std::vector<uint8_t> EncodeLength(size_t length) {
    if (length < 0x80) {
        return {static_cast<uint8_t>(length)};
    }
    std::vector<uint8_t> digits;
    for (size_t rest = length; rest != 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<uint8_t>(rest & 0xFF));
    }
    digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | digits.size()));
    return digits;
}

// The whole header is built and checked against the room left before anything is written. On
// false, out is unchanged, so an element is never half appended and the two Appends below cannot
// fail.
bool AppendElement(ByteBuffer& out, uint8_t tag, const uint8_t* content, size_t length) {
    std::vector<uint8_t> header = EncodeLength(length);
    header.insert(header.begin(), tag);
    if (header.size() + length > out.Remaining()) {
        return false;
    }
    out.Append(header.data(), header.size());
    out.Append(content, length);
    return true;
}

// Reads one tag-length-value element at position, within the first available bytes. element is
// reset first, so a failed read leaves no stale fields. Only single-octet tags are read. For 30 82
// 01 2C followed by 300 bytes, length is 300 and size (header plus content) is 304, the step a
// caller adds to reach the next element.
bool ReadElement(const uint8_t* bytes, size_t available, size_t position, Element& element) {
    element = Element();
    if (bytes == nullptr || position >= available || available - position < 2) {
        return false;
    }
    size_t at = position;
    element.tag = bytes[at++];
    uint8_t first = bytes[at++];
    size_t length = first;
    if (first & 0x80) {
        // Long form; SNMP messages never use the indefinite form (X.690 8.1.3.6, RFC 3417 8).
        size_t count = first & 0x7F;
        // The length octets must lie inside the bytes left. Allowing at most four of them keeps
        // the length within 32 bits.
        if (count == 0 || count > 4 || count > available - at) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | bytes[at++];
        }
    }
    // Content that would run past the available bytes is rejected rather than clipped.
    if (length > available - at) {
        return false;
    }
    element.length = length;
    element.size = at - position + length;
    element.content.Append(bytes + at, length);  // left empty when too long
    return true;
}

bool ReadElement(const ByteBuffer& buffer, size_t position, Element& element) {
    return ReadElement(buffer.Data(), buffer.Length(), position, element);
}

// Sub-identifiers are base 128, with the top bit marking that more bytes follow, and the first
// decoded number holds two arcs. Bytes 2B 06 01 give 43, 6, 1 and so 1.3.6.1. A final byte with
// its top bit set completes no number and is dropped.
SNMPObjectIdentifier SNMPObjectIdentifier::Decode(const uint8_t* content, size_t length) {
    std::vector<uint32_t> ids;
    uint32_t value = 0;  // an over-long sub-identifier keeps its low 32 bits
    for (size_t i = 0; i < length && ids.size() < kMaxSubIdentifiers; ++i) {
        value = (value << 7) | (content[i] & 0x7Fu);
        if (content[i] & 0x80) {
            continue;
        }
        if (ids.empty()) {
            // X.690 8.19.4: arcs 0 and 1 take at most 39 second arcs, arc 2 the rest.
            uint32_t top = value < 80 ? value / 40 : 2;
            ids.push_back(top);
            ids.push_back(value - top * 40);
        } else {
            ids.push_back(value);
        }
        value = 0;
    }
    return SNMPObjectIdentifier(std::move(ids));
}

namespace {

// Folds the content big-endian into 32 bits. With signExtend and a first byte whose top bit is
// set, it starts from all ones: FF 7F gives 0xFFFFFF7F, which is -129 as int32. Empty content
// gives 0. Content longer than four bytes keeps its last four.
uint32_t BigEndian(const ByteBuffer& content, bool signExtend) {
    uint32_t value = signExtend && content.Length() > 0 && (content.Data()[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < content.Length(); ++i) {
        value = (value << 8) | content.Data()[i];
    }
    return value;
}

}  // namespace

// Builds the object for one element's content. depth counts the constructed levels above it. Once
// a constructed tag reaches kMaxDecodeDepth, it is kept as an unknown object holding its raw
// content, which bounds the recursion through nested sequences. Unlisted tags also become unknown
// objects.
std::unique_ptr<SNMPObject> DecodeObject(uint8_t tag, const ByteBuffer& content, int depth) {
    bool constructed = (tag & 0x20) != 0;
    if (constructed && depth >= kMaxDecodeDepth) {
        return std::make_unique<SNMPUnknownObject>(tag, content);
    }
    switch (tag) {
        case tag::kInteger:
            return std::make_unique<SNMPInteger>(static_cast<int32_t>(BigEndian(content, true)));
        case tag::kOctetString:
            return std::make_unique<SNMPOctetString>(content.Data(), content.Length());
        case tag::kNull:
        case tag::kOpaque:
            return std::make_unique<SNMPNull>();
        case tag::kObjectIdentifier:
            return std::make_unique<SNMPObjectIdentifier>(
                SNMPObjectIdentifier::Decode(content.Data(), content.Length()));
        case tag::kSequence:
            return std::make_unique<SNMPSequence>(content, tag, depth + 1);
        case tag::kIpAddress:
            // Content that is not exactly four bytes is passed with length 0.
            return std::make_unique<SNMPIPAddress>(content.Data(), content.Length() == 4 ? 4 : 0);
        case tag::kTimeTicks:
            return std::make_unique<SNMPTimeTicks>(BigEndian(content, false));
        case tag::kUInteger32:
            return std::make_unique<SNMPUInteger32>(BigEndian(content, false));
        case tag::kGetRequest:
        case tag::kGetNextRequest:
        case tag::kGetResponse:
        case tag::kSetRequest:
            return std::make_unique<SNMPPDU>(tag, content, depth + 1);
        case tag::kTrap:
            return std::make_unique<SNMPTrapPDU>(content, depth + 1);
        default:
            return std::make_unique<SNMPUnknownObject>(tag, content);
    }
}

SNMPSequence::SNMPSequence(const ByteBuffer& content, uint8_t tag, int depth) : SNMPObject(tag) {
    DecodeChildren(content, depth);
}

// Walks the content element by element, each step advancing by the size ReadElement reports. A
// malformed element stops the walk and clears m_intact, keeping the children decoded so far. A
// child sequence that was itself not intact also clears m_intact, so damage at any decoded level
// shows on the root.
void SNMPSequence::DecodeChildren(const ByteBuffer& content, int depth) {
    Element element;
    for (size_t position = 0; position < content.Length(); position += element.size) {
        if (!ReadElement(content, position, element)) {
            m_intact = false;
            return;
        }
        std::unique_ptr<SNMPObject> child = DecodeObject(element.tag, element.content, depth);
        const SNMPSequence* sequence = dynamic_cast<const SNMPSequence*>(child.get());
        if (sequence != nullptr && !sequence->Intact()) {
            m_intact = false;
        }
        Push(std::move(child));
    }
}

// Children start at depth 1, the message itself being the first constructed level.
SNMPMessage::SNMPMessage(const uint8_t* bytes, size_t length) : SNMPSequence(tag::kSequence) {
    Element element;
    // The datagram is exactly one message (RFC 3417 8): nothing may follow it.
    if (!ReadElement(bytes, length, 0, element) || element.tag != tag::kSequence || element.size != length ||
        element.content.Length() != element.length) {
        // Requiring element.size to equal length rejects trailing bytes. The content length check
        // catches content that did not fit the element's buffer, which Append leaves empty.
        m_intact = false;
        return;
    }
    DecodeChildren(element.content, 1);
}

// A message is valid when decoding was intact and it has exactly three children: an INTEGER
// version, an OCTET STRING community and a PDU. The PDU's top three tag bits must be 101
// (context-specific, constructed), so any tag from 0xA0 to 0xBF passes.
bool SNMPMessage::Valid() const {
    const SNMPObject* pdu = Pdu();
    return Intact() && Count() == 3 && AsInteger(Child(0)) != nullptr && AsOctetString(Child(1)) != nullptr &&
           pdu != nullptr && (pdu->Tag() & 0xE0) == 0xA0;
}

// Returns -1 when the first child is missing or is not an INTEGER.
int32_t SNMPMessage::Version() const {
    const SNMPInteger* version = AsInteger(Child(0));
    return version != nullptr ? version->Value() : -1;
}

std::string SNMPMessage::Community() const {
    const SNMPOctetString* community = AsOctetString(Child(1));
    return community != nullptr ? community->Text() : std::string();
}

// Both the tag and the dynamic type must match, so an object of this class carrying another tag is
// refused.
const SNMPInteger* AsInteger(const SNMPObject* object, uint8_t tag) {
    return object != nullptr && object->Tag() == tag ? dynamic_cast<const SNMPInteger*>(object) : nullptr;
}

const SNMPOctetString* AsOctetString(const SNMPObject* object) {
    return object != nullptr && object->Tag() == tag::kOctetString
               ? dynamic_cast<const SNMPOctetString*>(object)
               : nullptr;
}

const SNMPObjectIdentifier* AsObjectIdentifier(const SNMPObject* object) {
    return object != nullptr && object->Tag() == tag::kObjectIdentifier
               ? dynamic_cast<const SNMPObjectIdentifier*>(object)
               : nullptr;
}

// No tag check is made, so any sequence passes, PDUs included. Callers compare Tag() where they
// need a plain SEQUENCE.
const SNMPSequence* AsSequence(const SNMPObject* object) {
    return dynamic_cast<const SNMPSequence*>(object);
}

// Checks the whole layout before writing anything, so view is untouched on false. That layout is
// three INTEGERs (request id, error status, error index), then a SEQUENCE of bindings, each a
// two-child SEQUENCE starting with an OBJECT IDENTIFIER. An empty bindings list is accepted, and
// binding values may be of any type. view.bindings points into pdu.
bool ReadPdu(const SNMPObject* pdu, PduView& view) {
    const SNMPSequence* sequence = AsSequence(pdu);
    if (sequence == nullptr || sequence->Count() != 4) {
        return false;
    }
    const SNMPInteger* fields[3];
    for (size_t i = 0; i < 3; ++i) {
        fields[i] = AsInteger(sequence->Child(i));
        if (fields[i] == nullptr) {
            return false;
        }
    }
    const SNMPSequence* bindings = AsSequence(sequence->Child(3));
    if (bindings == nullptr || bindings->Tag() != tag::kSequence) {
        return false;
    }
    for (size_t i = 0; i < bindings->Count(); ++i) {
        const SNMPSequence* pair = AsSequence(bindings->Child(i));
        if (pair == nullptr || pair->Tag() != tag::kSequence || pair->Count() != 2 ||
            AsObjectIdentifier(pair->Child(0)) == nullptr) {
            return false;
        }
    }
    view.tag = sequence->Tag();
    view.requestId = fields[0]->Value();
    view.errorStatus = fields[1]->Value();
    view.errorIndex = fields[2]->Value();
    view.bindings = bindings;
    return true;
}

}  // namespace snmp
