// The simulator's SNMP agent behind command 0x1E, asked directly and through the library.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Firmware.h"
#include "Profile.h"
#include "SettingsItemMap.h"
#include "SimulatedFirmware.h"
#include "Snmp.h"
#include "SnmpAgent.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

using namespace zymsim;
using namespace snmp;

namespace {

using Bytes = std::vector<uint8_t>;

// The system group prefix. Describe strips it from names so the expected strings stay short.
const std::string kSystem = "1.3.6.1.2.1.1";

// Loads the built-in demo profile and returns its controller at index. at throws if there are
// fewer controllers than that.
ControllerProfile DemoController(size_t index) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    EXPECT_TRUE(LoadProfileText(DemoProfileText(), profiles, error)) << error;
    return profiles.at(index);
}

// Wraps the given key lines in a single [controller0] section.
ControllerProfile OneController(const std::string& keys) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    EXPECT_TRUE(LoadProfileText("[controller0]\n" + keys, profiles, error)) << error;
    return profiles.at(0);
}

// The request parts in the order the tests' brace lists give them. The defaults are v1 (0),
// GetRequest, community "public" and request id 42.
struct RequestFields {
    int32_t version = 0;
    uint8_t pdu = tag::kGetRequest;
    std::vector<std::string> names;
    int32_t field1 = 0;  // error-status, or non-repeaters of GetBulk
    int32_t field2 = 0;  // error-index, or max-repetitions
    std::string community = "public";
    int32_t requestId = 42;
};

// Every name is bound to NULL, as the request values.
Bytes Encode(const RequestFields& fields) {
    auto bindings = std::make_unique<SNMPSequence>();
    for (const std::string& name : fields.names) {
        bindings->Push(std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(name),
                                                          std::make_unique<SNMPNull>()));
    }
    SNMPMessage message(fields.version, fields.community,
                        std::make_unique<SNMPPDU>(fields.pdu, fields.requestId, fields.field1, fields.field2,
                                                  std::move(bindings)));
    ByteBuffer out(4096);
    message.Encode(out);
    return out.Bytes();
}

// The firmware's answer to command 0x1E: the response message, or nothing for status 'E'.
std::optional<Bytes> Ask(CFirmware& firmware, const Bytes& request) {
    // The tunnel payload is the command byte followed by the whole SNMP message.
    Bytes payload{zym::kCmdSnmpTunnel};
    payload.insert(payload.end(), request.begin(), request.end());
    Bytes frame = BuildFrame(payload.data(), payload.size());
    Bytes reply = firmware.Process(frame.data(), frame.size());
    EXPECT_TRUE(IsValidAnswer(reply.data(), reply.size()));
    // The body is the answer frame without its first five bytes and its last byte.
    Bytes body(reply.begin() + 5, reply.end() - 1);
    // A body that holds only the unknown-command status means the agent did not answer.
    if (body == Bytes{zym::kStatusUnknownCommand}) {
        return std::nullopt;
    }
    // Every answer the agent sends must fit within kSnmpReplyLimit.
    EXPECT_LE(body.size(), kSnmpReplyLimit);
    return body;
}

std::string Value(const SNMPObject* value) {
    // Four bytes hold two hex digits and the terminator.
    char tagText[4];
    snprintf(tagText, sizeof(tagText), "%02X", value->Tag());
    std::string text = tagText;
    if (const SNMPOctetString* octets = AsOctetString(value)) {
        text.append(" ").append(octets->Text());
    } else if (const SNMPObjectIdentifier* oid = AsObjectIdentifier(value)) {
        text.append(" ").append(oid->Text());
    }
    return text;  // TimeTicks and the exceptions by their tag alone
}

// "v1 public id=42 0/0 | 1.3.6.1.2.1.1.5.0=04 demo-array | ..." (OIDs under the system
// group shortened to their last two arcs), or "no reply".
std::string Describe(const std::optional<Bytes>& response) {
    if (!response) {
        return "no reply";
    }
    SNMPMessage message(response->data(), response->size());
    PduView pdu;
    // Anything that is not a GetResponse the decoder accepts, including a malformed reply,
    // collapses into one text.
    if (!message.Valid() || !ReadPdu(message.Pdu(), pdu) || pdu.tag != tag::kGetResponse) {
        return "not a response";
    }
    std::string text = "v";
    // The wire version is printed plus one: 0 shows as v1 and 1 shows as v2.
    text.append(std::to_string(message.Version() + 1)).append(" ").append(message.Community());
    text.append(" id=").append(std::to_string(pdu.requestId)).append(" ");
    text.append(std::to_string(pdu.errorStatus)).append("/").append(std::to_string(pdu.errorIndex));
    for (size_t i = 0; i < pdu.bindings->Count(); ++i) {
        const SNMPSequence* pair = AsSequence(pdu.bindings->Child(i));
        std::string name = AsObjectIdentifier(pair->Child(0))->Text();
        // This is a prefix test at position 0. 1.3.6.1.2.1.1.5.0 becomes .5.0, while kSystem
        // itself stays whole because it lacks the trailing dot.
        if (name.rfind(kSystem + ".", 0) == 0) {
            name = name.substr(kSystem.size());
        }
        text.append(" | ").append(name).append("=").append(Value(pair->Child(1)));
    }
    return text;
}

// The demo profile's first controller as Describe prints it.
const std::string kDescr = ".1.0=04 Norla RAID Subsystem ZYM-1880 firmware V1.70";
const std::string kObjectId = ".2.0=06 1.3.6.1.4.1.59203.1.1880";
const std::string kContact = ".4.0=04 storage admin";
const std::string kName = ".5.0=04 demo-array";
const std::string kLocation = ".6.0=04 Lab rack 1";

std::string Name(const std::string& tail) {
    return kSystem + tail;
}

TEST(SnmpAgent, AnswersTheSystemGroup) {
    struct Case {
        const char* name;
        RequestFields request;
        std::string expected;
    };
    const std::string v1 = "v1 public id=42 ";
    const std::string v2 = "v2 public id=42 ";
    std::vector<std::string> twenty(20, Name(".1.0"));
    // Rows with less obvious outcomes. Past the end, v1 gives error 2 and a NULL, while v2c gives
    // endOfMibView (82). In v2c a missing instance gives 81 and a missing object gives 80. Bulk
    // with 1 non-repeater and 3 repetitions: .1.0 steps once to .2.0, then .4.0 steps to .5.0,
    // .6.0, and end. Twenty names give tooBig (1/0) with no bindings. A set gives 2/1 in v1 and
    // 17/1 in v2c.
    const std::vector<Case> cases = {
        {"get", {0, tag::kGetRequest, {Name(".5.0")}}, v1 + "0/0 | " + kName},
        {"get three",
         {1, tag::kGetRequest, {Name(".1.0"), Name(".2.0"), Name(".3.0")}},
         v2 + "0/0 | " + kDescr + " | " + kObjectId + " | .3.0=43"},
        {"request id kept",
         {0, tag::kGetRequest, {Name(".4.0")}, 0, 0, "public", -5},
         "v1 public id=-5 0/0 | " + kContact},
        {"next from the group", {0, tag::kGetNextRequest, {kSystem}}, v1 + "0/0 | " + kDescr},
        {"next from before it", {0, tag::kGetNextRequest, {"1.3"}}, v1 + "0/0 | " + kDescr},
        {"next from an object type", {0, tag::kGetNextRequest, {Name(".4")}}, v1 + "0/0 | " + kContact},
        {"next from an instance", {0, tag::kGetNextRequest, {Name(".4.0")}}, v1 + "0/0 | " + kName},
        {"next past the end, v1", {0, tag::kGetNextRequest, {Name(".6.0")}}, v1 + "2/1 | .6.0=05"},
        {"next past the end, v2c", {1, tag::kGetNextRequest, {Name(".6.0")}}, v2 + "0/0 | .6.0=82"},
        {"next after the group, v1",
         {0, tag::kGetNextRequest, {"1.3.6.1.2.1.2"}},
         v1 + "2/1 | 1.3.6.1.2.1.2=05"},
        {"get of a missing one, v1",
         {0, tag::kGetRequest, {Name(".5.0"), Name(".9.0")}},
         v1 + "2/2 | .5.0=05 | .9.0=05"},
        {"get of missing ones, v2c",
         {1, tag::kGetRequest, {Name(".5.1"), Name(".9.0"), kSystem}},
         v2 + "0/0 | .5.1=81 | .9.0=80 | " + kSystem + "=80"},
        {"bulk",
         {1, tag::kGetBulkRequest, {Name(".1.0"), Name(".4.0")}, 1, 3},
         v2 + "0/0 | " + kObjectId + " | " + kName + " | " + kLocation + " | .6.0=82"},
        {"bulk stops at the end",
         {1, tag::kGetBulkRequest, {kSystem}, 0, 100},
         v2 + "0/0 | " + kDescr + " | " + kObjectId + " | .3.0=43 | " + kContact + " | " + kName + " | " +
             kLocation + " | .6.0=82"},
        {"bulk, negative counts", {1, tag::kGetBulkRequest, {kSystem}, -4, -1}, v2 + "0/0"},
        {"bulk, more non-repeaters than names",
         {1, tag::kGetBulkRequest, {Name(".4.0")}, 9, 5},
         v2 + "0/0 | " + kName},
        {"too big", {1, tag::kGetRequest, twenty}, v2 + "1/0"},
        {"set, v1", {0, tag::kSetRequest, {Name(".5.0")}}, v1 + "2/1 | .5.0=05"},
        {"set, v2c", {1, tag::kSetRequest, {Name(".5.0")}}, v2 + "17/1 | .5.0=05"},
        {"wrong community", {1, tag::kGetRequest, {Name(".5.0")}, 0, 0, "private"}, "no reply"},
        {"community prefix", {1, tag::kGetRequest, {Name(".5.0")}, 0, 0, "publ"}, "no reply"},
        {"version 3", {3, tag::kGetRequest, {Name(".5.0")}}, "no reply"},
        {"bulk in v1", {0, tag::kGetBulkRequest, {kSystem}, 0, 5}, "no reply"},
        {"a response", {1, tag::kGetResponse, {Name(".5.0")}}, "no reply"},
    };
    // One firmware serves every row, so the rows also check that no request leaves state behind
    // for the next.
    CFirmware firmware(DemoController(0));
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(Ask(firmware, Encode(c.request))), c.expected) << c.name;
    }
}

TEST(SnmpAgent, BulkStopsBeforeTheReplyOutgrowsItsBuffers) {
    // Eight names over ten rounds would be far more than one message holds.
    CFirmware firmware(DemoController(0));
    // No non-repeaters, eight repeaters all starting at sysObjectID.0, and ten repetitions.
    std::optional<Bytes> response =
        Ask(firmware, Encode({1, tag::kGetBulkRequest, std::vector<std::string>(8, Name(".2.0")), 0, 10}));
    ASSERT_TRUE(response.has_value());
    SNMPMessage message(response->data(), response->size());
    PduView pdu;
    ASSERT_TRUE(message.Valid() && ReadPdu(message.Pdu(), pdu));
    EXPECT_EQ(pdu.errorStatus, 0);
    // Rounds in order (sysUpTime.0 eight times, then sysContact.0), cut short before sysName.0
    // and sysLocation.0 would pass 400 bytes.
    ASSERT_GE(pdu.bindings->Count(), 16u);
    EXPECT_LT(pdu.bindings->Count(), 8u * 4u);
    // Each round advances every name by one object, so bindings 0 to 7 name .3.0, 8 to 15 name
    // .4.0, and any that follow name .5.0.
    for (size_t i = 0; i < pdu.bindings->Count(); ++i) {
        EXPECT_EQ(AsObjectIdentifier(AsSequence(pdu.bindings->Child(i))->Child(0))->Text(),
                  Name(i < 8    ? ".3.0"
                       : i < 16 ? ".4.0"
                                : ".5.0"))
            << i;
    }
}

TEST(SnmpAgent, IgnoresWhatIsNotARequest) {
    Bytes get = Encode({1, tag::kGetRequest, {Name(".5.0")}});
    Bytes truncated(get.begin(), get.end() - 3);
    Bytes trailing = get;
    trailing.push_back(0);
    // None of these is a request the agent answers. The last row is a Trap-PDU (A4), which is not
    // a request.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"nothing", {}},
        {"truncated", truncated},
        {"trailing byte", trailing},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"trap", {0x30, 0x0B, 0x02, 0x01, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x06, 0x02, 0x2B, 0x06}},
    };
    CFirmware firmware(DemoController(0));
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(Ask(firmware, bytes).has_value()) << name;
    }
    // The agent still answers afterwards.
    EXPECT_TRUE(Ask(firmware, get).has_value());
}

TEST(SnmpAgent, ServesEachControllersOwnSettings) {
    // Controller 1 of the demo profile has its own name and description, and an empty sysContact.
    CFirmware older(DemoController(1));
    EXPECT_EQ(
        Describe(Ask(older, Encode({0, tag::kGetRequest, {Name(".5.0"), Name(".1.0"), Name(".4.0")}}))),
        "v1 public id=42 0/0 | .5.0=04 old-array | .1.0=04 Norla RAID Subsystem ZYM-1210 firmware V1.49 | "
        ".4.0=04 ");

    // Space-padded texts lose their padding, community included.
    CFirmware padded(OneController("community = secret\nsysname = x\npad_texts = space\n"));
    // The community "secret" is accepted once its padding is gone. The default "public" is then
    // refused.
    EXPECT_EQ(Describe(Ask(padded, Encode({1, tag::kGetRequest, {Name(".5.0")}, 0, 0, "secret"}))),
              "v2 secret id=42 0/0 | .5.0=04 x");
    EXPECT_EQ(Describe(Ask(padded, Encode({1, tag::kGetRequest, {Name(".5.0")}}))), "no reply");

    // An enclosure has no agent.
    CFirmware jbod(OneController("kind = jbod\n"));
    EXPECT_EQ(Describe(Ask(jbod, Encode({0, tag::kGetRequest, {Name(".5.0")}}))), "no reply");
}

// The lambda reads sysUpTime.0 as TimeTicks, or 0 when it is missing.
TEST(SnmpAgent, UpTimeRunsInHundredths) {
    CFirmware firmware(DemoController(0));
    auto ticks = [&] {
        std::optional<Bytes> response = Ask(firmware, Encode({0, tag::kGetRequest, {Name(".3.0")}}));
        SNMPMessage message(response->data(), response->size());
        PduView pdu;
        EXPECT_TRUE(message.Valid() && ReadPdu(message.Pdu(), pdu));
        const SNMPInteger* value = AsInteger(AsSequence(pdu.bindings->Child(0))->Child(1), tag::kTimeTicks);
        EXPECT_NE(value, nullptr);
        return value != nullptr ? value->UnsignedValue() : 0u;
    };
    uint32_t before = ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    uint32_t after = ticks();
    // 120 ms is 12 hundredths, so at least 12 ticks must pass. The bound of 200 leaves room for a
    // slow scheduler. The unsigned subtraction stays correct across a wrap.
    EXPECT_GE(after - before, 12u);
    EXPECT_LT(after - before, 200u);
}

// The library's query over a transport that runs the simulated firmware in memory.
TEST(SnmpAgent, LibraryQueriesSeeSettingsWrites) {
    CFirmware firmware(DemoController(0));
    std::vector<SentCommand> sent;
    CZymlib controller;
    // The transport runs the simulated firmware in memory, so the library's queries reach the same
    // agent the earlier tests asked directly.
    ASSERT_EQ(controller.Attach(SimulatedFirmwareTransport(firmware, &sent)), zymresult::kOk);

    // On success this formats "name=type text" from the returned name and value. On failure it
    // leaves the text empty.
    auto query = [&](std::vector<uint32_t> oid, bool get, const char* community, std::string& value) {
        uint32_t result[128];
        int length = static_cast<int>(oid.size());
        int type = 0;
        const uint8_t* bytes = nullptr;
        int valueLength = 0;
        int code = controller.SnmpQuery(oid.data(), length, community, result, type, bytes, valueLength, get);
        value = code == 0 ? SNMPObjectIdentifier(std::vector<uint32_t>(result, result + length)).Text() +
                                "=" + std::to_string(type) + " " + std::string(bytes, bytes + valueLength)
                          : "";
        return code;
    };
    std::string value;
    EXPECT_EQ(query({1, 3, 6, 1, 2, 1, 1, 5, 0}, true, nullptr, value), 0);
    EXPECT_EQ(value, "1.3.6.1.2.1.1.5.0=4 demo-array");
    // GetNext from sysName.0 returns the next object, sysLocation.0.
    EXPECT_EQ(query({1, 3, 6, 1, 2, 1, 1, 5, 0}, false, "public", value), 0);
    EXPECT_EQ(value, "1.3.6.1.2.1.1.6.0=4 Lab rack 1");
    // GetNext past the last object is an agent error, which the library turns into kNoSuchObject.
    EXPECT_EQ(query({1, 3, 6, 1, 2, 1, 1, 6, 0}, false, nullptr, value), zymresult::kNoSuchObject);
    // The agent ignores a wrong community, so the library returns the unknown-command status byte.
    EXPECT_EQ(query({1, 3, 6, 1, 2, 1, 1, 5, 0}, true, "private", value), zym::kStatusUnknownCommand);

    // sizeof counts the terminating zero, yet the query below returns the text without it.
    const char renamed[] = "renamed-array";
    ASSERT_EQ(controller.WriteSetting(settings_item::kSysName, reinterpret_cast<const uint8_t*>(renamed),
                                      sizeof(renamed)),
              0);
    EXPECT_EQ(query({1, 3, 6, 1, 2, 1, 1, 5, 0}, true, nullptr, value), 0);
    EXPECT_EQ(value, "1.3.6.1.2.1.1.5.0=4 renamed-array");
}

}  // namespace
