// SNMP objects: BER encoding and decoding, hostile input, the UDP sender, and the
// library's one-variable query over an in-process firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "Basenet.h"
#include "FakeFirmware.h"
#include "Snmp.h"
#include "Sockets.h"

using namespace snmp;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds bytes from hex text by dropping every space, then reading two digits at a time, so "02 01
// 00" and "020100" give the same three bytes. A lone last digit is left out, because the loop
// needs both digits of a pair. Any character that is not hex makes std::stoul throw, which fails
// the test.
Bytes FromHex(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Encodes one object into a fresh buffer and returns only the bytes written. The 4096-byte default
// is large enough for every case here, so any limit a test sees comes from the encoder and not
// from this buffer.
Bytes Encode(const SNMPObject& object, size_t capacity = 4096) {
    ByteBuffer out(capacity);
    object.Encode(out);
    return out.Bytes();
}

// Reads the first element at offset 0 and builds an object from its tag and content. Bytes after
// that element are not looked at. Input too short to hold one element gives nullptr, which
// Describe shows as "none".
std::unique_ptr<SNMPObject> Decode(const Bytes& bytes) {
    Element element;
    if (!ReadElement(bytes.data(), bytes.size(), 0, element)) {
        return nullptr;
    }
    return DecodeObject(element.tag, element.content);
}

// Builds a varbind list holding one name/value pair. The value's ownership moves into the pair, so
// the caller's pointer is empty afterwards.
std::unique_ptr<SNMPSequence> OneBinding(const std::string& name, std::unique_ptr<SNMPObject> value) {
    auto bindings = std::make_unique<SNMPSequence>();
    bindings->Push(
        std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(name), std::move(value)));
    return bindings;
}

// A v1 GetRequest for sysDescr.0 with a NULL value, as snmpget sends it (request id 1).
const char* kGetSysDescr =
    "30 26 02 01 00 04 06 70 75 62 6c 69 63 a0 19 02 01 01 02 01 00 02 01 00"
    " 30 0e 30 0c 06 08 2b 06 01 02 01 01 01 00 05 00";

// One row of the encoding table. make builds a fresh object for each run, and name labels a
// failing row.
struct EncodingCase {
    const char* name;
    std::function<std::unique_ptr<SNMPObject>()> make;
    const char* expected;
};

// Worked examples from the table. 132 is 0x84, whose top bit would read as negative, so a 00 byte
// leads. -129 becomes FF 7F. TimeTicks are unsigned, so 2^31 needs five bytes with a leading 00.
// The arc 300 is 2*128+44, giving 82 2C. The arc 59203 is 3*16384 + 78*128 + 67, giving 83 CE 43.
// An octet string longer than 512 bytes encodes as an empty one.
TEST(SnmpEncoding, ObjectsEncodeAsX690Says) {
    const std::vector<EncodingCase> cases = {
        {"INTEGER 0", [] { return std::make_unique<SNMPInteger>(0); }, "02 01 00"},
        {"INTEGER 6", [] { return std::make_unique<SNMPInteger>(6); }, "02 01 06"},
        {"INTEGER 132", [] { return std::make_unique<SNMPInteger>(132); }, "02 02 00 84"},
        {"INTEGER 300", [] { return std::make_unique<SNMPInteger>(300); }, "02 02 01 2C"},
        {"INTEGER -1", [] { return std::make_unique<SNMPInteger>(-1); }, "02 01 FF"},
        {"INTEGER -129", [] { return std::make_unique<SNMPInteger>(-129); }, "02 02 FF 7F"},
        {"INTEGER min", [] { return std::make_unique<SNMPInteger>(std::numeric_limits<int32_t>::min()); },
         "02 04 80 00 00 00"},
        {"TimeTicks 2^31", [] { return std::make_unique<SNMPTimeTicks>(2147483648u); },
         "43 05 00 80 00 00 00"},
        {"TimeTicks max", [] { return std::make_unique<SNMPTimeTicks>(0xFFFFFFFFu); },
         "43 05 00 FF FF FF FF"},
        {"UInteger32 127", [] { return std::make_unique<SNMPUInteger32>(127); }, "47 01 7F"},
        {"NULL", [] { return std::make_unique<SNMPNull>(); }, "05 00"},
        {"endOfMibView", [] { return std::make_unique<SNMPException>(tag::kEndOfMibView); }, "82 00"},
        {"sysDescr.0", [] { return std::make_unique<SNMPObjectIdentifier>("1.3.6.1.2.1.1.1.0"); },
         "06 08 2B 06 01 02 01 01 01 00"},
        {"sub-id 300", [] { return std::make_unique<SNMPObjectIdentifier>("1.3.300"); }, "06 03 2B 82 2C"},
        {"enterprise", [] { return std::make_unique<SNMPObjectIdentifier>("1.3.6.1.4.1.59203"); },
         "06 08 2B 06 01 04 01 83 CE 43"},
        {"OID blanks", [] { return std::make_unique<SNMPObjectIdentifier>(" 1 3. 6"); }, "06 02 2B 06"},
        {"OID one arc", [] { return std::make_unique<SNMPObjectIdentifier>("1"); }, "06 01 28"},
        // The first two arcs make one sub-identifier 40 * X + Y, in base 128 like the rest
        // (X.690 8.19.4): arcs 0 and 1 take second arcs up to 39, arc 2 any.
        {"OID 0.0", [] { return std::make_unique<SNMPObjectIdentifier>("0.0"); }, "06 01 00"},
        {"OID 0.39", [] { return std::make_unique<SNMPObjectIdentifier>("0.39"); }, "06 01 27"},
        {"OID 1.39", [] { return std::make_unique<SNMPObjectIdentifier>("1.39"); }, "06 01 4F"},
        {"OID 2.0", [] { return std::make_unique<SNMPObjectIdentifier>("2.0"); }, "06 01 50"},
        {"OID arc 2 alone", [] { return std::make_unique<SNMPObjectIdentifier>("2"); }, "06 01 50"},
        {"OID 2.47, last one-byte", [] { return std::make_unique<SNMPObjectIdentifier>("2.47"); },
         "06 01 7F"},
        {"OID 2.48, first two-byte", [] { return std::make_unique<SNMPObjectIdentifier>("2.48"); },
         "06 02 81 00"},
        {"OID 2.100", [] { return std::make_unique<SNMPObjectIdentifier>("2.100"); }, "06 02 81 34"},
        {"OID 2.999.3", [] { return std::make_unique<SNMPObjectIdentifier>("2.999.3"); }, "06 03 88 37 03"},
        {"OID largest arc", [] { return std::make_unique<SNMPObjectIdentifier>("1.3.4294967295"); },
         "06 06 2B 8F FF FF FF 7F"},
        {"OID 2 and largest arc", [] { return std::make_unique<SNMPObjectIdentifier>("2.4294967215"); },
         "06 05 8F FF FF FF 7F"},
        {"OID empty", [] { return std::make_unique<SNMPObjectIdentifier>(""); }, "06 00"},
        {"IpAddress", [] { return std::make_unique<SNMPIPAddress>("192.168.1.5"); }, "40 04 C0 A8 01 05"},
        {"IpAddress empty", [] { return std::make_unique<SNMPIPAddress>(""); }, "40 00"},
        {"OCTET STRING", [] { return std::make_unique<SNMPOctetString>("abc"); }, "04 03 61 62 63"},
        {"OCTET STRING > 512", [] { return std::make_unique<SNMPOctetString>(std::string(513, 'x')); },
         "04 00"},
        {"SEQUENCE",
         [] {
             auto sequence = std::make_unique<SNMPSequence>();
             sequence->Push(std::make_unique<SNMPInteger>(1));
             sequence->Push(std::make_unique<SNMPNull>());
             return sequence;
         },
         "30 05 02 01 01 05 00"},
        {"GetRequest message",
         [] {
             return std::make_unique<SNMPMessage>(
                 0, "public",
                 std::make_unique<SNMPPDU>(tag::kGetRequest, 1, 0, 0,
                                           OneBinding("1.3.6.1.2.1.1.1.0", std::make_unique<SNMPNull>())));
         },
         kGetSysDescr},
        {"Trap-PDU",
         [] {
             return std::make_unique<SNMPTrapPDU>(std::make_unique<SNMPObjectIdentifier>("1.3.6.1.4.1.59203"),
                                                  std::make_unique<SNMPIPAddress>("10.0.0.1"), 6, 17,
                                                  std::make_unique<SNMPTimeTicks>(5),
                                                  std::make_unique<SNMPSequence>());
         },
         "A4 1B 06 08 2B 06 01 04 01 83 CE 43 40 04 0A 00 00 01 02 01 06 02 01 11 43 01 05 30 00"},
    };
    // Each row's factory runs here, and the row's name is attached to any mismatch.
    for (const EncodingCase& c : cases) {
        EXPECT_EQ(Encode(*c.make()), FromHex(c.expected)) << c.name;
    }
}

// Lengths up to 127 take one byte. Larger ones take 0x80 plus a count of bytes, followed by the
// length big-endian: 128 becomes 81 80, and 256 becomes 82 01 00.
TEST(SnmpEncoding, LengthOctetsTakeTheShortestForm) {
    const std::vector<std::pair<size_t, const char*>> cases = {
        {0, "00"},      {127, "7F"},       {128, "81 80"},      {200, "81 C8"},
        {255, "81 FF"}, {256, "82 01 00"}, {65535, "82 FF FF"}, {65536, "83 01 00 00"},
    };
    for (const auto& [length, expected] : cases) {
        EXPECT_EQ(EncodeLength(length), FromHex(expected)) << length;
    }
    // The same lengths on a whole octet string: header, then exactly the content.
    for (size_t length : {127u, 128u, 200u, 300u}) {
        // Builds the expected encoding from the tag and EncodeLength, so any drift between the two
        // encoders shows up here.
        Bytes encoded = Encode(SNMPOctetString(std::string(length, 'a')));
        Bytes header = EncodeLength(length);
        header.insert(header.begin(), tag::kOctetString);
        ASSERT_EQ(encoded.size(), header.size() + length) << length;
        EXPECT_TRUE(std::equal(header.begin(), header.end(), encoded.begin())) << length;
    }
}

// Append is all-or-nothing. With capacity 4 and 3 bytes already in, a 2-byte append is refused and
// changes nothing. A single byte still fits exactly.
TEST(SnmpEncoding, AppendsThatDoNotFitAreDroppedWhole) {
    ByteBuffer buffer(4);
    EXPECT_TRUE(buffer.Append(FromHex("01 02 03").data(), 3));
    EXPECT_FALSE(buffer.Append(FromHex("04 05").data(), 2));
    EXPECT_EQ(buffer.Bytes(), FromHex("01 02 03"));
    EXPECT_TRUE(buffer.Append(0x04));
    EXPECT_EQ(buffer.Bytes(), FromHex("01 02 03 04"));

    // An element that does not fit leaves nothing of itself behind.
    ByteBuffer small(5);
    // "abcdef" needs 2 header bytes and 6 content bytes, 8 in all, which is more than 5. So
    // nothing at all is written, not even the header.
    SNMPOctetString("abcdef").Encode(small);
    EXPECT_EQ(small.Length(), 0u);

    // A sequence keeps the children that fit its 512-byte content buffer, in order.
    SNMPSequence sequence;
    sequence.Push(std::make_unique<SNMPOctetString>(std::string(300, 'a')));
    sequence.Push(std::make_unique<SNMPOctetString>(std::string(300, 'b')));
    sequence.Push(std::make_unique<SNMPInteger>(7));
    Bytes encoded = Encode(sequence);
    // Each 300-byte string encodes as 04 82 01 2C plus its content, 304 bytes. The second string
    // would take the content to 608 bytes, past 512, so it is dropped. The integer's 3 bytes still
    // fit. That gives 307 bytes (0x133) of content behind a 4-byte header.
    ASSERT_EQ(encoded.size(), 4u + 304u + 3u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), FromHex("30 82 01 33"));
    EXPECT_EQ(Bytes(encoded.end() - 3, encoded.end()), FromHex("02 01 07"));
}

// What an element decodes to: its class (by tag) and its value as text.
std::string Describe(const SNMPObject* object) {
    // A failed decode shows as "none", so the table can expect no object.
    if (object == nullptr) {
        return "none";
    }
    // Eight bytes hold two hex digits, the colon and the terminator.
    char tagText[8];
    snprintf(tagText, sizeof(tagText), "%02X:", object->Tag());
    std::string text = tagText;
    // The order of these branches matters. TimeTicks and UInteger32 are tested before the general
    // SNMPInteger branch, because the code reads them through SNMPInteger; the general branch
    // would otherwise print them as signed "int".
    if (const auto* unknown = dynamic_cast<const SNMPUnknownObject*>(object)) {
        text += "unknown";
        for (size_t i = 0; i < unknown->Content().Length(); ++i) {
            text.append(" ").append(std::to_string(unknown->Content().Data()[i]));
        }
    } else if (dynamic_cast<const SNMPTimeTicks*>(object) != nullptr) {
        // UnsignedValue keeps values at or above 2^31, such as 2147483648, from printing as
        // negative.
        text += "ticks " + std::to_string(static_cast<const SNMPInteger*>(object)->UnsignedValue());
    } else if (dynamic_cast<const SNMPUInteger32*>(object) != nullptr) {
        text += "uint " + std::to_string(static_cast<const SNMPInteger*>(object)->UnsignedValue());
    } else if (const auto* number = dynamic_cast<const SNMPInteger*>(object)) {
        text += "int " + std::to_string(number->Value());
    } else if (const auto* address = dynamic_cast<const SNMPIPAddress*>(object)) {
        text += "ip";
        for (size_t i = 0; i < address->Length(); ++i) {
            text += " " + std::to_string(address->Bytes()[i]);
        }
    } else if (const auto* octets = dynamic_cast<const SNMPOctetString*>(object)) {
        text += "octets " + octets->Text();
    } else if (const auto* oid = dynamic_cast<const SNMPObjectIdentifier*>(object)) {
        text += "oid " + oid->Text();
    } else if (dynamic_cast<const SNMPNull*>(object) != nullptr) {
        text += "null";
    } else if (const auto* sequence = dynamic_cast<const SNMPSequence*>(object)) {
        text += "sequence";
        // Recurses into each child, so nested sequences print as nested brackets.
        for (size_t i = 0; i < sequence->Count(); ++i) {
            text += " [" + Describe(sequence->Child(i)) + "]";
        }
        // A sequence whose children did not all parse is still returned, and is marked "broken"
        // here. The row "30 03 02 05 01" is an example: its child claims 5 bytes but only 1 is
        // left.
        if (!sequence->Intact()) {
            text += " broken";
        }
    }
    return text;
}

// Some rows are easy to misread. An empty INTEGER reads as 0. A NULL keeps no content. Tag 44
// decodes to a NULL that reports tag 05. An IpAddress that is not 4 bytes keeps no bytes. Unknown
// tags such as 41 and A5 keep their raw content. A2 and A4 decode as sequences.
TEST(SnmpDecoding, TheTagChoosesTheObject) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"02 01 00", "02:int 0"},
        {"02 02 00 84", "02:int 132"},
        {"02 01 FF", "02:int -1"},
        {"02 04 80 00 00 00", "02:int -2147483648"},
        {"02 00", "02:int 0"},
        {"04 03 61 62 63", "04:octets abc"},
        {"05 00", "05:null"},
        {"05 02 01 02", "05:null"},
        {"44 02 01 02", "05:null"},
        {"06 03 2B 06 01", "06:oid 1.3.6.1"},
        {"06 08 2B 06 01 02 01 01 01 00", "06:oid 1.3.6.1.2.1.1.1.0"},
        {"06 03 2B 82 2C", "06:oid 1.3.300"},
        {"06 01 4F", "06:oid 1.39"},
        {"06 01 50", "06:oid 2.0"},
        {"06 02 81 34", "06:oid 2.100"},
        {"06 03 88 37 03", "06:oid 2.999.3"},
        {"06 00", "06:oid "},
        {"06 02 2B 86", "06:oid 1.3"},  // an unterminated last sub-identifier is dropped
        {"40 04 C0 A8 01 05", "40:ip 192 168 1 5"},
        {"40 03 C0 A8 01", "40:ip"},
        {"43 05 00 80 00 00 00", "43:ticks 2147483648"},
        {"47 01 07", "47:uint 7"},
        {"41 02 01 02", "41:unknown 1 2"},
        {"A5 03 02 01 01", "A5:unknown 2 1 1"},
        {"30 05 02 01 01 05 00", "30:sequence [02:int 1] [05:null]"},
        {"A2 03 02 01 09", "A2:sequence [02:int 9]"},
        {"A4 00", "A4:sequence"},
        {"30 03 02 05 01", "30:sequence broken"},
    };
    for (const auto& [hex, expected] : cases) {
        EXPECT_EQ(Describe(Decode(FromHex(hex)).get()), expected) << hex;
    }
}

// ReadElement fills in the tag, the content length, the size (header plus content) and a copy of
// the content. For 04 81 03 the header is 3 bytes, so the size is 6, and the trailing FF is not
// consumed.
TEST(SnmpDecoding, ElementReaderTakesBothLengthForms) {
    Element element;
    Bytes longForm = FromHex("04 81 03 61 62 63 FF");
    ASSERT_TRUE(ReadElement(longForm.data(), longForm.size(), 0, element));
    EXPECT_EQ(element.tag, 0x04);
    EXPECT_EQ(element.length, 3u);
    EXPECT_EQ(element.size, 6u);
    EXPECT_EQ(element.content.Bytes(), FromHex("61 62 63"));
    // At a position other than the start.
    Bytes two = FromHex("05 00 02 01 2A");
    // The fourth argument is the offset of the element to read. Offset 2 skips the leading NULL.
    ASSERT_TRUE(ReadElement(two.data(), two.size(), 2, element));
    EXPECT_EQ(element.tag, 0x02);
    EXPECT_EQ(element.content.Bytes(), FromHex("2A"));
    // Content past 512 bytes is reported but not copied.
    Bytes large = FromHex("04 82 02 01");
    large.resize(large.size() + 513, 'z');
    // Here 82 02 01 means a length of 513, so the size is the 4 header bytes plus 513, which is
    // 517. The content copy stays empty because it is over 512.
    ASSERT_TRUE(ReadElement(large.data(), large.size(), 0, element));
    EXPECT_EQ(element.length, 513u);
    EXPECT_EQ(element.size, 517u);
    EXPECT_EQ(element.content.Length(), 0u);
}

TEST(SnmpDecoding, MessagesSurviveARoundTrip) {
    // Uses version 1, a negative request id and non-zero error fields, so the round trip covers
    // each PDU field away from its default.
    SNMPMessage built(
        1, "c0mmunity",
        std::make_unique<SNMPPDU>(tag::kGetNextRequest, -77, 2, 1,
                                  OneBinding("1.3.6.1.2.1.1.5.0", std::make_unique<SNMPInteger>(0))));
    Bytes bytes = Encode(built);
    SNMPMessage decoded(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.Valid());
    EXPECT_EQ(decoded.Version(), 1);
    EXPECT_EQ(decoded.Community(), "c0mmunity");
    // ReadPdu splits the message's PDU into tag, request id, error status, error index and
    // bindings.
    PduView pdu;
    ASSERT_TRUE(ReadPdu(decoded.Pdu(), pdu));
    EXPECT_EQ(pdu.tag, tag::kGetNextRequest);
    EXPECT_EQ(pdu.requestId, -77);
    EXPECT_EQ(pdu.errorStatus, 2);
    EXPECT_EQ(pdu.errorIndex, 1);
    ASSERT_EQ(pdu.bindings->Count(), 1u);
    const SNMPSequence* pair = AsSequence(pdu.bindings->Child(0));
    EXPECT_EQ(AsObjectIdentifier(pair->Child(0))->Text(), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(AsInteger(pair->Child(1))->Value(), 0);
    // Re-encoding the decoded message must give back the same bytes, so decoding keeps everything
    // the encoder needs.
    EXPECT_EQ(Encode(decoded), bytes);

    // snmpget's own bytes decode and encode back unchanged.
    Bytes wire = FromHex(kGetSysDescr);
    SNMPMessage fromWire(wire.data(), wire.size());
    ASSERT_TRUE(fromWire.Valid());
    EXPECT_EQ(Encode(fromWire), wire);
}

// depth sequences, each holding the next, around a NULL.
std::string Nested(int depth) {
    // Starts from a NULL. Each round wraps everything built so far in a sequence header, so the
    // NULL ends up innermost.
    Bytes bytes = FromHex("05 00");
    for (int i = 0; i < depth; ++i) {
        Bytes header = EncodeLength(bytes.size());
        header.insert(header.begin(), tag::kSequence);
        bytes.insert(bytes.begin(), header.begin(), header.end());
    }
    // Returns hex text rather than bytes, so the result can sit in the same case tables as the
    // literal hex strings.
    std::string hex;
    for (uint8_t byte : bytes) {
        char digits[4];
        snprintf(digits, sizeof(digits), "%02X ", byte);
        hex += digits;
    }
    return hex;
}

TEST(SnmpDecoding, HostileMessagesAreRejectedWithoutReadingPastThem) {
    // The outer length 0x20B is 523: 3 bytes for the version, 4 bytes of octet-string header, and
    // 516 bytes of content. The string's declared 516 bytes is over the 512-byte limit.
    std::string oversized = "30 82 02 0B 02 01 00 04 82 02 04";
    for (int i = 0; i < 516; ++i) {
        oversized += " 61";
    }
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"tag only", "30"},
        {"content cut short", "30 05 02 01"},
        {"length beyond the datagram", "30 84 7F FF FF FF 02 01 00"},
        {"length of 2^32 - 1", "30 84 FF FF FF FF 02 01 00"},
        {"five length octets", "30 85 00 00 00 00 03 02 01 00"},
        {"long form cut short", "30 82 01"},
        {"indefinite form", "30 80 02 01 00 00 00"},
        {"child past its parent", "30 03 02 05 01"},
        {"PDU child past the PDU", "30 0B 02 01 00 04 00 A0 04 02 09 01 01"},
        {"trailing bytes", std::string(kGetSysDescr) + " 00"},
        {"not a sequence", "02 01 00"},
        {"two children", "30 06 02 01 00 04 01 61"},
        {"community not a string", "30 08 02 01 00 02 01 00 A0 00"},
        {"content over 512 bytes", oversized},
        {"deep nesting", Nested(100)},
    };
    // Every row must fail Valid. The second check repeats the two-step test that callers use, so a
    // message cannot pass through ReadPdu either.
    for (const auto& [name, hex] : cases) {
        Bytes bytes = FromHex(hex);
        SNMPMessage message(bytes.data(), bytes.size());
        EXPECT_FALSE(message.Valid()) << name;
        PduView pdu;
        EXPECT_FALSE(message.Valid() && ReadPdu(message.Pdu(), pdu)) << name;
    }
}

// Nested(40) is deeper than the limit. Decoding does not fail: it keeps kMaxDecodeDepth real
// sequences, and the element at the next level stays an unknown object that still carries the
// sequence tag.
TEST(SnmpDecoding, NestingStopsAtTheDepthLimit) {
    Bytes bytes = FromHex(Nested(40));
    std::unique_ptr<SNMPObject> root = Decode(bytes);
    int depth = 0;
    const SNMPObject* object = root.get();
    // Walks down one child per level until the object is no longer a sequence, counting the
    // levels.
    while (const SNMPSequence* sequence = AsSequence(object)) {
        ASSERT_EQ(sequence->Count(), 1u);
        object = sequence->Child(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDecodeDepth);
    ASSERT_NE(dynamic_cast<const SNMPUnknownObject*>(object), nullptr);
    EXPECT_EQ(object->Tag(), tag::kSequence);
}

TEST(SnmpDecoding, MangledMessagesDecodeWithoutFaults) {
    // Run under the sanitizers this finds any read outside the datagram.
    Bytes original = Encode(SNMPMessage(
        1, "public",
        std::make_unique<SNMPPDU>(tag::kGetResponse, 1234, 0, 0,
                                  OneBinding("1.3.6.1.2.1.1.1.0", std::make_unique<SNMPOctetString>("x")))));
    // A fixed seed makes each run mangle the bytes the same way, so a failure can be repeated.
    std::mt19937 random(20240611);
    size_t valid = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = original;
        // Each round overwrites one to four random bytes. In about a quarter of rounds it also
        // cuts the message to a random length, from 0 up to its full size.
        int edits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < edits; ++i) {
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        }
        if (random() % 4 == 0) {
            bytes.resize(random() % (bytes.size() + 1));
        }
        SNMPMessage message(bytes.data(), bytes.size());
        PduView pdu;
        // Any mangled message that is accepted must encode into bytes that decode as valid again.
        if (message.Valid() && ReadPdu(message.Pdu(), pdu)) {
            ++valid;
            Bytes again = Encode(message);
            EXPECT_TRUE(SNMPMessage(again.data(), again.size()).Valid());
        }
    }
    // Most cuts and edits break the message; a decoder that accepted everything would not.
    EXPECT_LT(valid, 20000u / 2);
}

TEST(Basenet, OpensSendsAndRefusesWhatItCannotUse) {
    // A receiver on a free loopback port.
    platform::SocketHandle receiver = platform::CreateUdpSocket();
    // Tries ports 41000 to 41199 on loopback until one binds. A port of 0 after the loop means
    // none was free.
    ASSERT_NE(receiver, platform::kInvalidSocket);
    uint32_t loopback = 0;
    ASSERT_TRUE(platform::ParseIPv4("127.0.0.1", loopback));
    uint16_t port = 0;
    for (uint16_t candidate = 41000; candidate < 41200 && port == 0; ++candidate) {
        if (platform::BindIPv4(receiver, loopback, candidate)) {
            port = candidate;
        }
    }
    ASSERT_NE(port, 0);

    struct Case {
        const char* name;
        std::string local;
        std::string destination;
        bool opens;
        bool delivers;
    };
    // Opening fails for a local address the host does not own, for local text that is not an
    // address, and for an empty destination. A destination that is not dotted still opens a
    // socket, but nothing is sent through it.
    const std::vector<Case> cases = {
        {"any local address", "", "127.0.0.1", true, true},
        {"loopback", "127.0.0.1", "127.0.0.1", true, true},
        {"an address the host does not own", "192.0.2.77", "127.0.0.1", false, false},
        {"a local text that is no address", "loopback", "127.0.0.1", false, false},
        {"no destination", "", "", false, false},
        {"a destination that is not dotted", "", "localhost", true, false},
    };
    const Bytes datagram = FromHex("30 03 02 01 05");
    for (const Case& c : cases) {
        Basenet net;
        // Each case starts a fresh Basenet, so no socket carries over from one row to the next.
        EXPECT_EQ(net.Start(), 0);
        platform::SocketHandle socket = net.Open(c.local, c.destination, 0, port);
        EXPECT_EQ(socket != platform::kInvalidSocket, c.opens) << c.name;
        // Socket() must match what Open returned, including the invalid handle when opening
        // failed.
        EXPECT_EQ(net.Socket(), socket) << c.name;
        long sent = net.Send(datagram.data(), datagram.size());
        // Send returns the number of bytes sent, or 0 when nothing can be sent.
        EXPECT_EQ(sent, c.delivers ? static_cast<long>(datagram.size()) : 0) << c.name;
        uint8_t received[64];
        platform::DatagramPeer peer;
        // Waits 2000 ms when delivery is expected. Otherwise it waits only 50 ms, to confirm that
        // nothing arrived.
        bool arrived = platform::WaitReadable(receiver, c.delivers ? 2000 : 50) == 1;
        EXPECT_EQ(arrived, c.delivers) << c.name;
        if (arrived) {
            long length = platform::ReceiveDatagram(receiver, received, sizeof(received), peer);
            // A negative return is clamped to 0, so the byte range is never built backwards.
            EXPECT_EQ(Bytes(received, received + std::max(length, 0L)), datagram) << c.name;
        }
        // Close returns 1 in every row, even when Open failed. After it, the socket is gone and
        // Send gives 0.
        EXPECT_EQ(net.Close(), 1);
        EXPECT_EQ(net.Socket(), platform::kInvalidSocket);
        EXPECT_EQ(net.Send(datagram.data(), datagram.size()), 0) << c.name;
    }
    platform::ShutdownAndClose(receiver);
}

// The library's query against a firmware whose agent answers what the test says.
class SnmpQueryTest : public ::testing::Test {
protected:
    // The fake transport answers every command other than the SNMP tunnel with status 'E'. Each
    // tunnel payload is recorded in requests, and the reply is whatever the answer member holds at
    // that moment.
    void SetUp() override {
        // Identification fails on this firmware, which answers the tunnel alone; the
        // queries need only the transport, which the library keeps.
        (void)controller.Attach(std::make_unique<FakeFirmwareTransport>(
            [this](uint8_t command, const Bytes& data) {
                if (command != zym::kCmdSnmpTunnel) {
                    return FirmwareAnswer::Status('E');
                }
                requests.push_back(data);
                return answer;
            },
            &sent));
        // Clears the commands that Attach sent, so each test sees only the commands it caused.
        sent.clear();
    }

    // Encodes a v1 GetResponse with request id 1. The error index is 1 when the status is
    // non-zero, and an empty name gives no bindings at all.
    static FirmwareAnswer Response(int32_t errorStatus, const std::string& name,
                                   std::unique_ptr<SNMPObject> value) {
        auto bindings = name.empty() ? std::make_unique<SNMPSequence>() : OneBinding(name, std::move(value));
        SNMPMessage message(0, "public",
                            std::make_unique<SNMPPDU>(tag::kGetResponse, 1, errorStatus, errorStatus ? 1 : 0,
                                                      std::move(bindings)));
        return FirmwareAnswer::Payload(Encode(message));
    }

    CZymlib controller;
    // Every command the transport carried, filled in by the fake through the pointer.
    std::vector<SentCommand> sent;
    std::vector<Bytes> requests;
    // Tests set this before a query. It starts as a refusal, status 'E'.
    FirmwareAnswer answer = FirmwareAnswer::Status('E');
};

// With get set, the request is a v1 GetRequest for the nine given arcs. It carries community
// "public" and request id 1, and its value is INTEGER 0 (02 01 00) rather than NULL.
TEST_F(SnmpQueryTest, SendsOneV1RequestWithAnIntegerZeroValue) {
    const uint32_t sysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    uint32_t result[128];
    int length = 9;
    int type = 0;
    const uint8_t* value = nullptr;
    int valueLength = 0;
    // Only the requests are checked here; the answers are the next tests' business.
    (void)controller.SnmpQuery(sysName, length, nullptr, result, type, value, valueLength, true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], FromHex("30 27 02 01 00 04 06 70 75 62 6c 69 63 A0 1A 02 01 01 02 01 00 02 01 00"
                                   " 30 0F 30 0D 06 08 2B 06 01 02 01 01 05 00 02 01 00"));

    // GetNext, and a community of the caller's.
    length = 7;
    (void)controller.SnmpQuery(sysName, length, "private", result, type, value, valueLength, false);
    ASSERT_EQ(requests.size(), 2u);
    SNMPMessage next(requests[1].data(), requests[1].size());
    PduView pdu;
    ASSERT_TRUE(next.Valid() && ReadPdu(next.Pdu(), pdu));
    EXPECT_EQ(next.Version(), 0);
    EXPECT_EQ(next.Community(), "private");
    EXPECT_EQ(pdu.tag, tag::kGetNextRequest);
    EXPECT_EQ(pdu.requestId, 1);
    ASSERT_EQ(pdu.bindings->Count(), 1u);
    EXPECT_EQ(AsObjectIdentifier(AsSequence(pdu.bindings->Child(0))->Child(0))->Text(), "1.3.6.1.2.1.1");
}

// Shows how each answer maps to the outputs. A non-zero agent error status gives kNoSuchObject. An
// empty or non-SNMP reply gives kBadReply. A refusal returns its status byte, 'E', as the result.
TEST_F(SnmpQueryTest, HandsBackTheFirstBinding) {
    int32_t minusFive = -5;
    struct Case {
        const char* name;
        FirmwareAnswer answer;
        int result;
        int type;
        Bytes value;
        std::string oid;
    };
    const std::vector<Case> cases = {
        {"text", Response(0, "1.3.6.1.2.1.1.5.0", std::make_unique<SNMPOctetString>("demo-array")), 0, 4,
         Bytes{'d', 'e', 'm', 'o', '-', 'a', 'r', 'r', 'a', 'y'}, "1.3.6.1.2.1.1.5.0"},
        {"integer", Response(0, "1.3.6.1.2.1.2.1.0", std::make_unique<SNMPInteger>(-5)), 0, 2,
         Bytes(reinterpret_cast<uint8_t*>(&minusFive), reinterpret_cast<uint8_t*>(&minusFive) + 4),
         "1.3.6.1.2.1.2.1.0"},
        {"next object", Response(0, "1.3.6.1.2.1.1.1.0", std::make_unique<SNMPOctetString>("")), 0, 4,
         Bytes{}, "1.3.6.1.2.1.1.1.0"},
        {"agent error", Response(2, "1.3.6.1.2.1.1.5.0", std::make_unique<SNMPInteger>(0)),
         zymresult::kNoSuchObject, 0, Bytes{}, "1.3.6.1.2.1.1"},
        {"no bindings", Response(0, "", nullptr), zymresult::kBadReply, 0, Bytes{}, "1.3.6.1.2.1.1"},
        {"not SNMP", FirmwareAnswer::Payload({'h', 'e', 'l', 'l', 'o'}), zymresult::kBadReply, 0, Bytes{},
         "1.3.6.1.2.1.1"},
        {"agent refuses", FirmwareAnswer::Status('E'), 'E', 0, Bytes{}, "1.3.6.1.2.1.1"},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        const uint32_t system[] = {1, 3, 6, 1, 2, 1, 1};
        // result is filled in beforehand because, on failure, the name is read back from result
        // and length unchanged. That is why failing rows expect "1.3.6.1.2.1.1".
        uint32_t result[128] = {1, 3, 6, 1, 2, 1, 1};
        int length = 7;
        // type and valueLength start at -1, so the failing rows check that they are set to 0.
        int type = -1;
        const uint8_t* value = nullptr;
        int valueLength = -1;
        EXPECT_EQ(controller.SnmpQuery(system, length, nullptr, result, type, value, valueLength, false),
                  c.result)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(SNMPObjectIdentifier(std::vector<uint32_t>(result, result + length)).Text(), c.oid)
            << c.name;
        ASSERT_EQ(valueLength, static_cast<int>(c.value.size())) << c.name;
        if (c.result == 0) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(Bytes(value, value + valueLength), c.value) << c.name;
            // On success the returned value has a zero byte right after its last byte.
            EXPECT_EQ(value[valueLength], 0) << c.name;
        }
    }
}

// A null name, a null result array or a zero length each return 6, and nothing reaches the
// transport.
TEST_F(SnmpQueryTest, MissingArgumentsSendNothing) {
    const uint32_t oid[] = {1, 3};
    uint32_t result[128];
    int type = 0;
    const uint8_t* value = nullptr;
    int valueLength = 0;
    int zero = 0;
    int two = 2;
    EXPECT_EQ(controller.SnmpQuery(nullptr, two, nullptr, result, type, value, valueLength, true), 6);
    EXPECT_EQ(controller.SnmpQuery(oid, two, nullptr, nullptr, type, value, valueLength, true), 6);
    EXPECT_EQ(controller.SnmpQuery(oid, zero, nullptr, result, type, value, valueLength, true), 6);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
