// Byte oracles for the SNMP codec that the service, the library and the simulator's agent
// share. Every expected message is written out by hand from RFC 1157 (SNMPv1 messages and
// the Trap-PDU), RFC 3416 (v2c PDUs, GetBulk, the exception values), RFC 3412/3414 (the
// SNMPv3 trap the controller builds) and X.690 (BER): two's-complement integers in the
// fewest bytes, base-128 sub-identifiers, short and long length forms. None was produced
// by the code under test (the v1 trap and the GetBulk layout also match an independent
// SNMP tool's packet dumps), so a misreading that the encoder and the decoder share still
// fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EventTrap.h"
#include "LiteralBytes.h"
#include "Profile.h"
#include "SettingsArea.h"
#include "Snmp.h"
#include "SnmpAgent.h"

namespace {

using namespace snmp;
using zymsim::SnmpResponse;
using zymsim::SnmpSystemGroup;

Bytes Encode(const SNMPObject& object) {
    ByteBuffer out(4096);
    object.Encode(out);
    return out.Bytes();
}

// The one element the bytes hold, decoded; nullptr unless it covers them exactly.
std::unique_ptr<SNMPObject> DecodeWhole(const Bytes& bytes) {
    Element element;
    if (!ReadElement(bytes.data(), bytes.size(), 0, element) || element.size != bytes.size()) {
        return nullptr;
    }
    return DecodeObject(element.tag, element.content);
}

// ---- INTEGER and the unsigned application types ------------------------------------------

struct IntegerCase {
    int32_t value;
    Bytes encoding;
};

// X.690 8.3: two's complement in the fewest bytes, so a positive value whose top bit would
// be set takes a leading 00 and a negative one keeps a leading FF only while needed.
const IntegerCase kIntegers[] = {
    {0, Hex("02 01 00")},
    {1, Hex("02 01 01")},
    {127, Hex("02 01 7F")},
    {128, Hex("02 02 00 80")},
    {255, Hex("02 02 00 FF")},
    {256, Hex("02 02 01 00")},
    {32767, Hex("02 02 7F FF")},
    {32768, Hex("02 03 00 80 00")},
    {65535, Hex("02 03 00 FF FF")},
    {8388608, Hex("02 04 00 80 00 00")},
    {std::numeric_limits<int32_t>::max(), Hex("02 04 7F FF FF FF")},
    {-1, Hex("02 01 FF")},
    {-128, Hex("02 01 80")},
    {-129, Hex("02 02 FF 7F")},
    {-256, Hex("02 02 FF 00")},
    {-32769, Hex("02 03 FF 7F FF")},
    {std::numeric_limits<int32_t>::min(), Hex("02 04 80 00 00 00")},
};

TEST(SnmpIntegerOracle, SignedValuesTakeTheFewestBytes) {
    for (const IntegerCase& c : kIntegers) {
        SCOPED_TRACE(c.value);
        Bytes built = Encode(SNMPInteger(c.value));
        EXPECT_EQ(built, c.encoding) << FirstDifference(built, c.encoding);
        std::unique_ptr<SNMPObject> decoded = DecodeWhole(c.encoding);
        const SNMPInteger* number = AsInteger(decoded.get());
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->Value(), c.value);
    }
}

struct UnsignedCase {
    uint8_t tag;
    uint32_t value;
    Bytes encoding;
};

// TimeTicks and Gauge32/Unsigned32 are INTEGERs under their own tags (RFC 2578 7.1): a
// value of 2^31 or more needs a leading 00 to stay positive, five content bytes.
const UnsignedCase kUnsigned[] = {
    {tag::kTimeTicks, 0, Hex("43 01 00")},
    {tag::kTimeTicks, 127, Hex("43 01 7F")},
    {tag::kTimeTicks, 128, Hex("43 02 00 80")},
    {tag::kTimeTicks, 255, Hex("43 02 00 FF")},
    {tag::kTimeTicks, 256, Hex("43 02 01 00")},
    {tag::kTimeTicks, 0x7FFFFFFF, Hex("43 04 7F FF FF FF")},
    {tag::kTimeTicks, 0x80000000, Hex("43 05 00 80 00 00 00")},
    {tag::kTimeTicks, 0xFFFFFFFF, Hex("43 05 00 FF FF FF FF")},
    {tag::kUInteger32, 128, Hex("47 02 00 80")},
    {tag::kUInteger32, 0xE930113C, Hex("47 05 00 E9 30 11 3C")},
};

TEST(SnmpIntegerOracle, UnsignedValuesKeepTheirTopBit) {
    for (const UnsignedCase& c : kUnsigned) {
        SCOPED_TRACE(c.value);
        Bytes built =
            c.tag == tag::kTimeTicks ? Encode(SNMPTimeTicks(c.value)) : Encode(SNMPUInteger32(c.value));
        EXPECT_EQ(built, c.encoding) << FirstDifference(built, c.encoding);
        std::unique_ptr<SNMPObject> decoded = DecodeWhole(c.encoding);
        const SNMPInteger* number = AsInteger(decoded.get(), c.tag);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->UnsignedValue(), c.value);
    }
}

// ---- OBJECT IDENTIFIER sub-identifiers ---------------------------------------------------

struct OidCase {
    const char* dotted;
    Bytes encoding;
};

// X.690 8.19: base 128, the top bit on every byte but a sub-identifier's last; 1.3 is the
// one byte 2B (40 x 1 + 3).
const OidCase kOids[] = {
    {"1.3.6.1.4.1.127", Hex("06 06 2B 06 01 04 01 7F")},
    {"1.3.6.1.4.1.128", Hex("06 07 2B 06 01 04 01 81 00")},
    {"1.3.6.1.4.1.16383", Hex("06 07 2B 06 01 04 01 FF 7F")},
    {"1.3.6.1.4.1.16384", Hex("06 08 2B 06 01 04 01 81 80 00")},
    {"1.3.6.1.4.1.2097151", Hex("06 08 2B 06 01 04 01 FF FF 7F")},
    {"1.3.6.1.4.1.2097152", Hex("06 09 2B 06 01 04 01 81 80 80 00")},
    {"1.3.6.1.4.1.268435455", Hex("06 09 2B 06 01 04 01 FF FF FF 7F")},
    {"1.3.6.1.4.1.268435456", Hex("06 0A 2B 06 01 04 01 81 80 80 80 00")},
    {"1.3.6.1.4.1.4294967295", Hex("06 0A 2B 06 01 04 01 8F FF FF FF 7F")},
    // The enterprise number and a model number past 127 in one name.
    {"1.3.6.1.4.1.59203.1.1880", Hex("06 0B 2B 06 01 04 01 83 CE 43 01 8E 58")},
};

TEST(SnmpOidOracle, SubIdentifiersPast127TakeSevenBitGroups) {
    for (const OidCase& c : kOids) {
        SCOPED_TRACE(c.dotted);
        Bytes built = Encode(SNMPObjectIdentifier(std::string(c.dotted)));
        EXPECT_EQ(built, c.encoding) << FirstDifference(built, c.encoding);
        std::unique_ptr<SNMPObject> decoded = DecodeWhole(c.encoding);
        const SNMPObjectIdentifier* oid = AsObjectIdentifier(decoded.get());
        ASSERT_NE(oid, nullptr);
        EXPECT_EQ(oid->Text(), c.dotted);
    }
}

// ---- Length octets -------------------------------------------------------------------------

struct LengthCase {
    size_t length;
    Bytes header;  // tag and length octets of an OCTET STRING that long
};

const LengthCase kLengths[] = {
    {0, Hex("04 00")},      {127, Hex("04 7F")},       {128, Hex("04 81 80")},
    {255, Hex("04 81 FF")}, {256, Hex("04 82 01 00")}, {300, Hex("04 82 01 2C")},
};

TEST(SnmpLengthOracle, LengthsFrom128OnTakeTheLongForm) {
    for (const LengthCase& c : kLengths) {
        SCOPED_TRACE(c.length);
        Bytes expected = Cat({c.header, Bytes(c.length, 'z')});
        Bytes built = Encode(SNMPOctetString(std::string(c.length, 'z')));
        EXPECT_EQ(built, expected) << FirstDifference(built, expected);
        std::unique_ptr<SNMPObject> decoded = DecodeWhole(expected);
        const SNMPOctetString* text = AsOctetString(decoded.get());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Text(), std::string(c.length, 'z'));
    }
    // RFC 3417 8 lets a sender use more length octets than needed; a reader takes them.
    for (const Bytes& padded : {Hex("04 81 03 61 62 63"), Hex("04 82 00 03 61 62 63")}) {
        std::unique_ptr<SNMPObject> decoded = DecodeWhole(padded);
        const SNMPOctetString* text = AsOctetString(decoded.get());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Text(), "abc");
    }
}

// ---- The agent's conversations ---------------------------------------------------------------

// Pieces the messages below are made of, named so a row reads like its dump.
const char kPublic[] = "04 06 70 75 62 6C 69 63";  // community "public"
const char kSysDescr[] = "06 08 2B 06 01 02 01 01 01 00";
const char kSysObjectId[] = "06 08 2B 06 01 02 01 01 02 00";
const char kSysUpTime[] = "06 08 2B 06 01 02 01 01 03 00";
const char kSysContact[] = "06 08 2B 06 01 02 01 01 04 00";
const char kSysName[] = "06 08 2B 06 01 02 01 01 05 00";
const char kSysLocation[] = "06 08 2B 06 01 02 01 01 06 00";

Bytes H(std::initializer_list<const char*> parts) {
    Bytes all;
    for (const char* part : parts) {
        Bytes bytes = Hex(part);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// What the agent serves in these conversations.
SnmpSystemGroup Group(const std::string& description = "ZYM-1880 RAID") {
    SnmpSystemGroup group;
    group.community = "public";
    group.description = description;
    group.objectId = {1, 3, 6, 1, 4, 1, 59203, 1, 1880};
    group.upTime = 128;
    group.contact = "ops";
    group.name = "array-7";
    group.location = "";
    return group;
}

struct AgentCase {
    const char* what;
    std::string description;  // sysDescr.0 for this conversation
    Bytes request;
    Bytes response;
    // The response as the library reads it.
    int32_t version;
    int32_t requestId;
    int32_t errorStatus;
    int32_t errorIndex;
    size_t bindings;
};

std::vector<AgentCase> AgentConversations() {
    const Bytes v1GetSysDescr =
        H({"30 26 02 01 00", kPublic, "A0 19 02 01 01 02 01 00 02 01 00", "30 0E 30 0C", kSysDescr, "05 00"});
    const Bytes v1SysDescrResponseHead =
        H({"30 81 F2 02 01 00", kPublic, "A2 81 E4 02 01 01 02 01 00 02 01 00"});
    return {
        {"v1 Get of sysDescr.0", "ZYM-1880 RAID", v1GetSysDescr,
         Cat({H({"30 33 02 01 00", kPublic, "A2 26 02 01 01 02 01 00 02 01 00", "30 1B 30 19", kSysDescr,
                 "04 0D"}),
              Text("ZYM-1880 RAID")}),
         0, 1, 0, 0, 1},
        // The library asks with INTEGER 0 as the value; a Get ignores the value.
        {"v1 Get with an INTEGER value", "ZYM-1880 RAID",
         H({"30 27 02 01 00", kPublic, "A0 1A 02 01 01 02 01 00 02 01 00", "30 0F 30 0D", kSysDescr,
            "02 01 00"}),
         Cat({H({"30 33 02 01 00", kPublic, "A2 26 02 01 01 02 01 00 02 01 00", "30 1B 30 19", kSysDescr,
                 "04 0D"}),
              Text("ZYM-1880 RAID")}),
         0, 1, 0, 0, 1},
        // The same Get with the community's length in two octets where one would do.
        {"v1 Get with padded length octets", "ZYM-1880 RAID",
         H({"30 27 02 01 00 04 81 06 70 75 62 6C 69 63", "A0 19 02 01 01 02 01 00 02 01 00", "30 0E 30 0C",
            kSysDescr, "05 00"}),
         Cat({H({"30 33 02 01 00", kPublic, "A2 26 02 01 01 02 01 00 02 01 00", "30 1B 30 19", kSysDescr,
                 "04 0D"}),
              Text("ZYM-1880 RAID")}),
         0, 1, 0, 0, 1},
        // sysDescr of 200 bytes: every enclosing length passes 127 and takes 81 xx.
        {"v1 Get of a long sysDescr.0", std::string(200, 'd'), v1GetSysDescr,
         Cat({v1SysDescrResponseHead, H({"30 81 D8 30 81 D5", kSysDescr, "04 81 C8"}), Bytes(200, 'd')}), 0,
         1, 0, 0, 1},
        // 300 bytes: two length octets, 82 01 2C.
        {"v1 Get of a sysDescr.0 past 255 bytes", std::string(300, 'd'), v1GetSysDescr,
         Cat({H({"30 82 01 5A 02 01 00", kPublic, "A2 82 01 4B 02 01 01 02 01 00 02 01 00",
                 "30 82 01 3E 30 82 01 3A", kSysDescr, "04 82 01 2C"}),
              Bytes(300, 'd')}),
         0, 1, 0, 0, 1},
        // sysObjectID.0 is 1.3.6.1.4.1.59203.1.1880; request-id 0x1234.
        {"v2c GetNext after sysDescr.0", "ZYM-1880 RAID",
         H({"30 27 02 01 01", kPublic, "A1 1A 02 02 12 34 02 01 00 02 01 00", "30 0E 30 0C", kSysDescr,
            "05 00"}),
         H({"30 32 02 01 01", kPublic, "A2 25 02 02 12 34 02 01 00 02 01 00", "30 19 30 17", kSysObjectId,
            "06 0B 2B 06 01 04 01 83 CE 43 01 8E 58"}),
         1, 0x1234, 0, 0, 1},
        // sysUpTime.0 of 128 hundredths and request-id 128: both need a leading 00.
        {"v2c GetNext after sysObjectID.0", "ZYM-1880 RAID",
         H({"30 27 02 01 01", kPublic, "A1 1A 02 02 00 80 02 01 00 02 01 00", "30 0E 30 0C", kSysObjectId,
            "05 00"}),
         H({"30 29 02 01 01", kPublic, "A2 1C 02 02 00 80 02 01 00 02 01 00", "30 10 30 0E", kSysUpTime,
            "43 02 00 80"}),
         1, 128, 0, 0, 1},
        // Non-repeaters 1, max-repetitions 3, request-id -1: sysUpTime.0 is answered once
        // (sysContact.0); sysName.0 repeats to sysLocation.0 (empty), then endOfMibView
        // under the last name, and the rounds stop since every repeater is at the end.
        {"v2c GetBulk", "ZYM-1880 RAID",
         H({"30 34 02 01 01", kPublic, "A5 27 02 01 FF 02 01 01 02 01 03", "30 1C", "30 0C", kSysUpTime,
            "05 00", "30 0C", kSysName, "05 00"}),
         H({"30 45 02 01 01", kPublic, "A2 38 02 01 FF 02 01 00 02 01 00", "30 2D", "30 0F", kSysContact,
            "04 03 6F 70 73", "30 0C", kSysLocation, "04 00", "30 0C", kSysLocation, "82 00"}),
         1, -1, 0, 0, 3},
        // RFC 1157 4.1.3: noSuchName (2) at index 1, the request's bindings sent back.
        {"v1 GetNext past the last object", "ZYM-1880 RAID",
         H({"30 27 02 01 00", kPublic, "A1 1A 02 02 00 FF 02 01 00 02 01 00", "30 0E 30 0C", kSysLocation,
            "05 00"}),
         H({"30 27 02 01 00", kPublic, "A2 1A 02 02 00 FF 02 01 02 02 01 01", "30 0E 30 0C", kSysLocation,
            "05 00"}),
         0, 255, 2, 1, 1},
        // RFC 3416 4.2.1: sysDescr.1 is a wrong instance of a known object (noSuchInstance,
        // 81 00); 1.3.6.1.2.1.2.1.0 is no object here at all (noSuchObject, 80 00).
        {"v2c Get of missing names", "ZYM-1880 RAID",
         H({"30 35 02 01 01", kPublic, "A0 28 02 02 01 00 02 01 00 02 01 00", "30 1C",
            "30 0C 06 08 2B 06 01 02 01 01 01 01 05 00", "30 0C 06 08 2B 06 01 02 01 02 01 00 05 00"}),
         H({"30 35 02 01 01", kPublic, "A2 28 02 02 01 00 02 01 00 02 01 00", "30 1C",
            "30 0C 06 08 2B 06 01 02 01 01 01 01 81 00", "30 0C 06 08 2B 06 01 02 01 02 01 00 80 00"}),
         1, 256, 0, 0, 2},
        // Request-id -129; notWritable (17) at index 1 with the request's bindings.
        {"v2c Set", "ZYM-1880 RAID",
         H({"30 28 02 01 01", kPublic, "A3 1B 02 02 FF 7F 02 01 00 02 01 00", "30 0F 30 0D", kSysName,
            "04 01 78"}),
         H({"30 28 02 01 01", kPublic, "A2 1B 02 02 FF 7F 02 01 11 02 01 01", "30 0F 30 0D", kSysName,
            "04 01 78"}),
         1, -129, 17, 1, 1},
    };
}

TEST(SnmpAgentOracle, AnswersEachLiteralRequestWithTheLiteralResponse) {
    for (const AgentCase& c : AgentConversations()) {
        SCOPED_TRACE(c.what);
        Bytes response = SnmpResponse(Group(c.description), c.request.data(), c.request.size());
        EXPECT_EQ(response, c.response) << FirstDifference(response, c.response);
    }
}

TEST(SnmpAgentOracle, TheLibraryReadsTheLiteralResponses) {
    for (const AgentCase& c : AgentConversations()) {
        SCOPED_TRACE(c.what);
        SNMPMessage message(c.response.data(), c.response.size());
        ASSERT_TRUE(message.Valid());
        EXPECT_EQ(message.Version(), c.version);
        EXPECT_EQ(message.Community(), "public");
        PduView pdu;
        ASSERT_TRUE(ReadPdu(message.Pdu(), pdu));
        EXPECT_EQ(pdu.tag, tag::kGetResponse);
        EXPECT_EQ(pdu.requestId, c.requestId);
        EXPECT_EQ(pdu.errorStatus, c.errorStatus);
        EXPECT_EQ(pdu.errorIndex, c.errorIndex);
        EXPECT_EQ(pdu.bindings->Count(), c.bindings);
        // Decoding loses nothing: written back, the message is the same bytes.
        Bytes again = Encode(message);
        EXPECT_EQ(again, c.response) << FirstDifference(again, c.response);
    }
}

struct RefusedCase {
    const char* what;
    Bytes request;
};

// Requests the agent leaves unanswered: the relay then sends nothing back.
const char kGetTail[] = "A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00";

std::vector<RefusedCase> RefusedRequests() {
    return {
        {"another community", H({"30 26 02 01 00 04 06 50 75 62 6C 69 63", kGetTail})},
        {"GetBulk in a v1 message",
         H({"30 26 02 01 00", kPublic, "A5 19 02 01 01 02 01 00 02 01 01 30 0E 30 0C", kSysDescr, "05 00"})},
        {"version 3 with a community", H({"30 26 02 01 03", kPublic, kGetTail})},
        {"a Response PDU",
         H({"30 26 02 01 01", kPublic, "A2 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C", kSysDescr, "05 00"})},
        {"a Trap-PDU",
         H({"30 2B 02 01 00", kPublic, "A4 1E 06 0A 2B 06 01 04 01 83 CE 43 01 01 40 04 7F 00 00 01",
            "02 01 06 02 02 01 0B 43 01 00 30 00"})},
        {"a byte after the message", H({"30 26 02 01 00", kPublic, kGetTail, "00"})},
        {"the last byte missing",
         H({"30 26 02 01 00", kPublic, "A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C", kSysDescr, "05"})},
        {"length one past the bytes", H({"30 27 02 01 00", kPublic, kGetTail})},
        {"indefinite length", H({"30 80 02 01 00", kPublic, kGetTail, "00 00"})},
        {"a binding without a value",
         H({"30 24 02 01 00", kPublic, "A0 17 02 01 01 02 01 00 02 01 00 30 0C 30 0A", kSysDescr})},
        {"a binding name that is no OID",
         H({"30 1F 02 01 00", kPublic, "A0 12 02 01 01 02 01 00 02 01 00 30 07 30 05 02 01 01 05 00"})},
        {"request-id as OCTET STRING",
         H({"30 26 02 01 00", kPublic, "A0 19 04 01 01 02 01 00 02 01 00 30 0E 30 0C", kSysDescr, "05 00"})},
        {"bindings as a SET",
         H({"30 26 02 01 00", kPublic, "A0 19 02 01 01 02 01 00 02 01 00 31 0E 30 0C", kSysDescr, "05 00"})},
        {"GetBulk bindings running past the PDU",
         H({"30 1A 02 01 01", kPublic, "A5 0D 02 01 01 02 01 00 02 01 01 30 10 30 0E"})},
    };
}

TEST(SnmpAgentOracle, LeavesMalformedAndForeignMessagesUnanswered) {
    for (const RefusedCase& c : RefusedRequests()) {
        SCOPED_TRACE(c.what);
        Bytes response = SnmpResponse(Group(), c.request.data(), c.request.size());
        EXPECT_TRUE(response.empty()) << response.size() << " bytes answered";
    }
    // The refusals are the defects alone: the same Get, whole, is answered.
    Bytes good = H({"30 26 02 01 00", kPublic, kGetTail});
    EXPECT_FALSE(SnmpResponse(Group(), good.data(), good.size()).empty());
}

// ---- Traps -------------------------------------------------------------------------------

// The SNMPv1 trap of an event as the service sends it (RFC 1157 4.1.6): enterprise
// 1.3.6.1.4.1.59203.1.1, the binding address, enterpriseSpecific (6) with type * 128 +
// code (2 * 128 + 11 = 267), the tick count, and sysDescr.0 (the event line), sysContact.0,
// sysName.0 and sysLocation.0. 173 bytes: the message and the PDU take the long form.
const Bytes kEventTrapV1 = Cat({
    H({"30 81 AA 02 01 00", kPublic, "A4 81 9C"}),
    Hex("06 0A 2B 06 01 04 01 83 CE 43 01 01"),  // enterprise
    Hex("40 04 7F 00 00 01"),                    // agent-addr 127.0.0.1
    Hex("02 01 06 02 02 01 0B"),                 // generic-trap 6, specific-trap 267
    Hex("43 02 04 D2"),                          // time-stamp 1234
    H({"30 7D", "30 42", kSysDescr, "04 36"}),
    Text("2026-12-12  10:0:0 Controller#1(A) R RaidSet Degraded\n"),
    H({"30 14", kSysContact, "04 08"}),
    Text("Ops team"),
    H({"30 13", kSysName, "04 07"}),
    Text("array-7"),
    H({"30 0C", kSysLocation, "04 00"}),
});

TEST(SnmpTrapOracle, VersionOneEventTrapIsTheLiteralMessage) {
    auto bindings = std::make_unique<SNMPSequence>();
    const std::pair<const char*, std::string> values[] = {
        {"1.3.6.1.2.1.1.1.0", "2026-12-12  10:0:0 Controller#1(A) R RaidSet Degraded\n"},
        {"1.3.6.1.2.1.1.4.0", "Ops team"},
        {"1.3.6.1.2.1.1.5.0", "array-7"},
        {"1.3.6.1.2.1.1.6.0", ""},
    };
    for (const auto& [oid, text] : values) {
        bindings->Push(std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(oid),
                                                          std::make_unique<SNMPOctetString>(text)));
    }
    SNMPMessage trap(
        0, "public",
        std::make_unique<SNMPTrapPDU>(std::make_unique<SNMPObjectIdentifier>("1.3.6.1.4.1.59203.1.1"),
                                      std::make_unique<SNMPIPAddress>("127.0.0.1"), 6, 2 * 128 + 11,
                                      std::make_unique<SNMPTimeTicks>(1234), std::move(bindings)));
    Bytes built = Encode(trap);
    EXPECT_EQ(built, kEventTrapV1) << FirstDifference(built, kEventTrapV1);

    // A receiver built on the same decoder finds every field where RFC 1157 puts it.
    SNMPMessage decoded(kEventTrapV1.data(), kEventTrapV1.size());
    ASSERT_TRUE(decoded.Valid());
    EXPECT_EQ(decoded.Version(), 0);
    const SNMPSequence* pdu = AsSequence(decoded.Pdu());
    ASSERT_NE(pdu, nullptr);
    ASSERT_EQ(pdu->Tag(), tag::kTrap);
    ASSERT_EQ(pdu->Count(), 6u);
    ASSERT_NE(AsObjectIdentifier(pdu->Child(0)), nullptr);
    EXPECT_EQ(AsObjectIdentifier(pdu->Child(0))->Text(), "1.3.6.1.4.1.59203.1.1");
    ASSERT_EQ(pdu->Child(1)->Tag(), tag::kIpAddress);
    ASSERT_NE(AsInteger(pdu->Child(2)), nullptr);
    EXPECT_EQ(AsInteger(pdu->Child(2))->Value(), 6);
    ASSERT_NE(AsInteger(pdu->Child(3)), nullptr);
    EXPECT_EQ(AsInteger(pdu->Child(3))->Value(), 267);
    ASSERT_NE(AsInteger(pdu->Child(4), tag::kTimeTicks), nullptr);
    EXPECT_EQ(AsInteger(pdu->Child(4), tag::kTimeTicks)->UnsignedValue(), 1234u);
    const SNMPSequence* pairs = AsSequence(pdu->Child(5));
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs->Count(), 4u);
    Bytes again = Encode(decoded);
    EXPECT_EQ(again, kEventTrapV1) << FirstDifference(again, kEventTrapV1);
}

// The controller's own trap (command 0x25) for a record at ring position 7: type 2, code
// 17, parameter 3, stamped 2024-05-17 13:14:15 (packed: 0xAE22D38F), object "Volume#05";
// MAC 00 1B 4D 12 34 56, community "ops-team". Engine time 769,266,855 s (0x2DDA14A7)
// since 2000-01-01; msgID = request-id = (time x 256 + 7) mod 2^31 = 0x5A14A707;
// sysUpTime.0 = time x 100 mod 2^32 = 0xE930113C, five bytes with the leading 00.
const Bytes kEventTrapV3 = Cat({
    Hex("30 81 EB 02 01 03"),
    Hex("30 10 02 04 5A 14 A7 07 02 02 05 C0 04 01 00 02 01 03"),  // msgID, 1472, flags 00, USM
    // msgSecurityParameters: the USM sequence inside an OCTET STRING.
    Hex("04 26 30 24 04 0B 80 00 E7 43 03 00 1B 4D 12 34 56 02 01 01 02 04 2D DA 14 A7 04 08"),
    Text("ops-team"),
    Hex("04 00 04 00"),
    // scopedPDU: contextEngineID, empty contextName, SNMPv2-Trap-PDU [7].
    Hex("30 81 AB 04 0B 80 00 E7 43 03 00 1B 4D 12 34 56 04 00"),
    Hex("A7 81 99 02 04 5A 14 A7 07 02 01 00 02 01 00 30 81 8A"),
    H({"30 11", kSysUpTime, "43 05 00 E9 30 11 3C"}),
    // snmpTrapOID.0 = 1.3.6.1.4.1.59203.2.529 (2 * 256 + 17).
    Hex("30 19 06 0A 2B 06 01 06 03 01 01 04 01 00 06 0B 2B 06 01 04 01 83 CE 43 02 84 11"),
    Hex("30 18 06 0B 2B 06 01 04 01 83 CE 43 03 01 00 04 09"),
    Text("Volume#05"),
    Hex("30 40 06 0B 2B 06 01 04 01 83 CE 43 03 02 00 04 31"),
    Text("type 2 code 17 parameter 3 at 2024-05-17 13:14:15"),
});

TEST(SnmpTrapOracle, ControllerTrapIsTheLiteralVersionThreeMessage) {
    zymsim::ControllerProfile profile;
    profile.mac = {0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56};
    profile.community = "ops-team";
    zymsim::CSettingsArea settings(profile);
    // type, code, parameter, 0, the packed stamp little-endian, 8 zeros, the name.
    Bytes recordBytes = Cat({Hex("02 11 03 00 8F D3 22 AE"), Zeros(8), Text("Volume#05"), Zeros(7)});
    zymsim::EventRecord record{};
    ASSERT_EQ(recordBytes.size(), record.size());
    std::copy(recordBytes.begin(), recordBytes.end(), record.begin());

    Bytes built = zymsim::BuildEventTrap(profile, settings, record, 7);
    EXPECT_EQ(built, kEventTrapV3) << FirstDifference(built, kEventTrapV3);

    // Every element of it is whole to the decoder the relay and the tests use.
    SNMPSequence top(ByteBuffer(kEventTrapV3.data() + 3, kEventTrapV3.size() - 3));
    EXPECT_TRUE(top.Intact());
    EXPECT_EQ(top.Count(), 4u);
}

}  // namespace
