// SNMP messages as objects with their BER encoding (X.690 definite-length form, as
// RFC 1157 and RFC 3416 use it): just the types that traps and the one-variable queries
// need, no MIB handling.
//
// Encoders never fail: an append that does not fit its buffer is dropped whole. Decoders
// take bytes from the network, so they never read past what they were given: bad
// lengths end a sequence early (Intact() turns false), unknown tags become
// SNMPUnknownObject and nesting deeper than kMaxDecodeDepth is not descended into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace snmp {

constexpr size_t kDefaultCapacity = 512;
constexpr size_t kMaxSubIdentifiers = 512;
constexpr int kMaxDecodeDepth = 16;

namespace tag {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kIpAddress = 0x40;
constexpr uint8_t kCounter32 = 0x41;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kOpaque = 0x44;
constexpr uint8_t kUInteger32 = 0x47;
constexpr uint8_t kNoSuchObject = 0x80;
constexpr uint8_t kNoSuchInstance = 0x81;
constexpr uint8_t kEndOfMibView = 0x82;
constexpr uint8_t kGetRequest = 0xA0;
constexpr uint8_t kGetNextRequest = 0xA1;
constexpr uint8_t kGetResponse = 0xA2;
constexpr uint8_t kSetRequest = 0xA3;
constexpr uint8_t kTrap = 0xA4;
constexpr uint8_t kGetBulkRequest = 0xA5;
}  // namespace tag

// Fixed-capacity byte store; an append that does not fit is dropped whole.
class ByteBuffer {
public:
    explicit ByteBuffer(size_t capacity = kDefaultCapacity) : m_capacity(capacity) {}
    ByteBuffer(const uint8_t* bytes, size_t length, size_t capacity = kDefaultCapacity);

    // False (and nothing appended) when the bytes do not fit.
    bool Append(const uint8_t* bytes, size_t length);
    bool Append(uint8_t byte) { return Append(&byte, 1); }
    void Clear() { m_bytes.clear(); }

    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Length() const { return m_bytes.size(); }
    size_t Capacity() const { return m_capacity; }
    size_t Remaining() const { return m_capacity - m_bytes.size(); }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    size_t m_capacity;
    std::vector<uint8_t> m_bytes;
};

// Length octets, definite form (X.690 8.1.3): short below 128, else 0x80 + n and n bytes.
std::vector<uint8_t> EncodeLength(size_t length);

// Appends tag, length octets and content as one append.
bool AppendElement(ByteBuffer& out, uint8_t tag, const uint8_t* content, size_t length);

// One element read from a buffer.
struct Element {
    uint8_t tag = 0;
    size_t length = 0;   // content length as written
    ByteBuffer content;  // a copy of the content; empty when longer than its capacity
    size_t size = 0;     // tag, length octets and content
};

// Reads the element at position; false when the bytes there do not hold a whole element
// (truncated length octets, indefinite form, a length running past the end).
bool ReadElement(const uint8_t* bytes, size_t available, size_t position, Element& element);
bool ReadElement(const ByteBuffer& buffer, size_t position, Element& element);

class Object {
public:
    virtual ~Object() = default;
};

class SNMPObject : public Object {
public:
    explicit SNMPObject(uint8_t tag) : m_tag(tag) {}
    uint8_t Tag() const { return m_tag; }
    // Appends this object's whole encoding.
    virtual void Encode(ByteBuffer& out) const = 0;

protected:
    uint8_t m_tag;
};

class SNMPInteger : public SNMPObject {
public:
    explicit SNMPInteger(int32_t value, uint8_t tag = tag::kInteger)
        : SNMPObject(tag), m_bits(static_cast<uint32_t>(value)) {}
    int32_t Value() const { return static_cast<int32_t>(m_bits); }
    uint32_t UnsignedValue() const { return m_bits; }
    void Encode(ByteBuffer& out) const override;

protected:
    virtual bool IsUnsigned() const { return false; }
    uint32_t m_bits;
};

class SNMPUInteger32 : public SNMPInteger {
public:
    explicit SNMPUInteger32(uint32_t value, uint8_t tag = tag::kUInteger32)
        : SNMPInteger(static_cast<int32_t>(value), tag) {}

protected:
    bool IsUnsigned() const override { return true; }
};

class SNMPTimeTicks : public SNMPUInteger32 {
public:
    explicit SNMPTimeTicks(uint32_t hundredths) : SNMPUInteger32(hundredths, tag::kTimeTicks) {}
};

class SNMPOctetString : public SNMPObject {
public:
    // Text longer than the buffer leaves the string empty.
    explicit SNMPOctetString(const std::string& text, uint8_t tag = tag::kOctetString);
    SNMPOctetString(const uint8_t* bytes, size_t length, uint8_t tag = tag::kOctetString);
    const uint8_t* Bytes() const { return m_value.Data(); }
    size_t Length() const { return m_value.Length(); }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(Bytes()), Length()); }
    void Encode(ByteBuffer& out) const override;

protected:
    ByteBuffer m_value;
};

class SNMPIPAddress : public SNMPOctetString {
public:
    // "192.168.1.5": parts split at blanks and dots, one byte each.
    explicit SNMPIPAddress(const std::string& dotted);
    SNMPIPAddress(const uint8_t* bytes, size_t length) : SNMPOctetString(bytes, length, tag::kIpAddress) {}
};

class SNMPObjectIdentifier : public SNMPObject {
public:
    // "1.3.6.1.2.1.1.1.0": parts split at blanks and dots; at most kMaxSubIdentifiers.
    explicit SNMPObjectIdentifier(const std::string& dotted);
    explicit SNMPObjectIdentifier(std::vector<uint32_t> subIdentifiers);
    const std::vector<uint32_t>& SubIdentifiers() const { return m_ids; }
    size_t Count() const { return m_ids.size(); }
    std::string Text() const;
    void Encode(ByteBuffer& out) const override;

    // Content decoding, X.690 8.19: base-128 numbers, the first one holding two arcs.
    static SNMPObjectIdentifier Decode(const uint8_t* content, size_t length);

private:
    std::vector<uint32_t> m_ids;
};

class SNMPNull : public SNMPObject {
public:
    explicit SNMPNull(uint8_t tag = tag::kNull) : SNMPObject(tag) {}
    void Encode(ByteBuffer& out) const override;
};

// The SNMPv2 exception values (RFC 3416 section 3): NULL content under their own tags.
class SNMPException : public SNMPNull {
public:
    explicit SNMPException(uint8_t tag) : SNMPNull(tag) {}
};

// Anything else as decoded: its tag and content bytes, written back as they came.
class SNMPUnknownObject : public SNMPObject {
public:
    SNMPUnknownObject(uint8_t tag, const ByteBuffer& content) : SNMPObject(tag), m_content(content) {}
    const ByteBuffer& Content() const { return m_content; }
    void Encode(ByteBuffer& out) const override;

private:
    ByteBuffer m_content;
};

class SNMPSequence : public SNMPObject {
public:
    explicit SNMPSequence(uint8_t tag = tag::kSequence) : SNMPObject(tag) {}
    // Decodes a sequence's content into children, one element after another.
    explicit SNMPSequence(const ByteBuffer& content, uint8_t tag = tag::kSequence, int depth = 0);

    void Push(std::unique_ptr<SNMPObject> child) { m_children.push_back(std::move(child)); }
    size_t Count() const { return m_children.size(); }
    // The child at index, or nullptr.
    const SNMPObject* Child(size_t index) const {
        return index < m_children.size() ? m_children[index].get() : nullptr;
    }
    // False when decoding stopped at bytes that were not a whole element.
    bool Intact() const { return m_intact; }
    void Encode(ByteBuffer& out) const override;

protected:
    void DecodeChildren(const ByteBuffer& content, int depth);

    std::vector<std::unique_ptr<SNMPObject>> m_children;
    bool m_intact = true;
};

// Get, GetNext, Response and Set PDUs (RFC 1157 4.1; RFC 3416 3).
class SNMPPDU : public SNMPSequence {
public:
    SNMPPDU(uint8_t tag, int32_t requestId, int32_t errorStatus, int32_t errorIndex,
            std::unique_ptr<SNMPSequence> bindings);
    SNMPPDU(uint8_t tag, const ByteBuffer& content, int depth) : SNMPSequence(content, tag, depth) {}
};

// RFC 1157 4.1.6.
class SNMPTrapPDU : public SNMPSequence {
public:
    SNMPTrapPDU(std::unique_ptr<SNMPObjectIdentifier> enterprise, std::unique_ptr<SNMPIPAddress> agent,
                int32_t genericTrap, int32_t specificTrap, std::unique_ptr<SNMPObject> timeStamp,
                std::unique_ptr<SNMPSequence> bindings);
    SNMPTrapPDU(const ByteBuffer& content, int depth) : SNMPSequence(content, tag::kTrap, depth) {}
};

class SNMPVariablePair : public SNMPSequence {
public:
    SNMPVariablePair(std::unique_ptr<SNMPObjectIdentifier> name, std::unique_ptr<SNMPObject> value);
};

class SNMPMessage : public SNMPSequence {
public:
    SNMPMessage(int32_t version, const std::string& community, std::unique_ptr<SNMPSequence> pdu);
    // Decodes a whole message; check Valid() before reading its parts.
    SNMPMessage(const uint8_t* bytes, size_t length);

    // Version INTEGER, community OCTET STRING and a PDU, every byte accounted for.
    bool Valid() const;
    int32_t Version() const;
    std::string Community() const;
    // Child 2, or nullptr.
    const SNMPObject* Pdu() const { return Child(2); }
};

// Builds the object an element's tag calls for.
std::unique_ptr<SNMPObject> DecodeObject(uint8_t tag, const ByteBuffer& content, int depth = 0);

// Typed views that also check the tag, so an SNMPTimeTicks is not taken for an INTEGER.
const SNMPInteger* AsInteger(const SNMPObject* object, uint8_t tag = tag::kInteger);
const SNMPOctetString* AsOctetString(const SNMPObject* object);
const SNMPObjectIdentifier* AsObjectIdentifier(const SNMPObject* object);
// A sequence of any tag (PDUs and pairs included).
const SNMPSequence* AsSequence(const SNMPObject* object);

// A PDU's fields by position (request-id 0, error-status 1, error-index 2, bindings 3).
struct PduView {
    uint8_t tag = 0;
    int32_t requestId = 0;
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    const SNMPSequence* bindings = nullptr;
};
// False unless every field has its type and every binding is an (OID, value) pair.
bool ReadPdu(const SNMPObject* pdu, PduView& view);

}  // namespace snmp
