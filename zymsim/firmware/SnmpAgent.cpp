/*
 * Answers SNMPv1 and v2c requests for the six scalars of the MIB-II system group, building a fresh
 * SnmpSystemGroup from the profile and the live settings area for each request. AnswerSnmpRequest
 * reads the group, and SnmpResponse parses the message, checks version and community, and
 * dispatches on the PDU tag to Get, GetBulk or a Set refusal. Each handler returns an Outcome
 * whose bindings are collected through Bindings, which keeps their encoded size under a fixed
 * budget. When the bindings outgrow the budget, Get and error echoes give tooBig, while GetBulk
 * stops and keeps what fit. Any message that gets no answer yields an empty response, which
 * becomes an unknown-command status reply.
 */
#include "SnmpAgent.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Firmware.h"
#include "SettingsItemMap.h"
#include "Snmp.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

using namespace snmp;
using Oid = std::vector<uint32_t>;

// Taken once at static initialisation, so sysUpTime counts from then, not from any per-controller
// power-on.
const auto kStarted = std::chrono::steady_clock::now();

// Error-status values (RFC 1157 4.1.1, RFC 3416 3).
constexpr int32_t kTooBig = 1;
// SNMPv1 has no per-binding exceptions, so a missing name or any Set fails the whole request with
// this status.
constexpr int32_t kNoSuchName = 2;
// Used only for v2c Set requests; v1 gets kNoSuchName instead.
constexpr int32_t kNotWritable = 17;

constexpr int32_t kVersion1 = 0;
constexpr int32_t kVersion2c = 1;

// Bindings stop here, so the whole response stays inside the 512-byte sequence buffers
// with room for version, community (16 bytes at most) and the PDU header.
constexpr size_t kBindingBudget = 400;

// Every served OID is this prefix, then a column, then instance 0.
const Oid kSystemGroup{1, 3, 6, 1, 2, 1, 1};

// value builds a new SNMP object from the group on each call, so answers reflect the group passed
// in.
struct MibObject {
    uint32_t column;  // sysDescr 1 ... sysLocation 6
    std::function<std::unique_ptr<SNMPObject>(const SnmpSystemGroup&)> value;
};

// Kept in ascending column order. Since all entries share a prefix and end in .0, this is also
// ascending OID order, which Next relies on to find the first instance greater than a name.
const std::vector<MibObject>& SystemObjects() {
    static const std::vector<MibObject> objects{
        {1, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPOctetString>(g.description); }},
        {2, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPObjectIdentifier>(g.objectId); }},
        {3, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPTimeTicks>(g.upTime); }},
        {4, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPOctetString>(g.contact); }},
        {5, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPOctetString>(g.name); }},
        {6, [](const SnmpSystemGroup& g) { return std::make_unique<SNMPOctetString>(g.location); }},
    };
    return objects;
}

Oid ObjectType(const MibObject& object) {
    Oid oid = kSystemGroup;
    oid.push_back(object.column);
    return oid;
}

// For example, column 5 gives 1.3.6.1.2.1.1.5.0.
Oid Instance(const MibObject& object) {
    Oid oid = ObjectType(object);
    oid.push_back(0);
    return oid;
}

// Produces an independent copy by encoding the object and decoding it again. A value that does not
// decode back comes out as Null rather than failing the echo.
std::unique_ptr<SNMPObject> Copy(const SNMPObject& object) {
    ByteBuffer bytes(kSnmpReplyLimit);
    object.Encode(bytes);
    Element element;
    if (!ReadElement(bytes, 0, element)) {
        return std::make_unique<SNMPNull>();
    }
    return DecodeObject(element.tag, element.content);
}

std::unique_ptr<SNMPSequence> Pair(const Oid& name, std::unique_ptr<SNMPObject> value) {
    return std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(name), std::move(value));
}

// Size of the object's full encoding, tag and length included, which is what the binding budget
// counts.
size_t EncodedSize(const SNMPObject& object) {
    ByteBuffer bytes(kSnmpReplyLimit);
    object.Encode(bytes);
    return bytes.Length();
}

// Builds the bindings of a response within the budget.
class Bindings {
public:
    // False (nothing added) when the pair would pass the budget.
    bool Add(std::unique_ptr<SNMPSequence> pair) {
        // The pair is encoded once here only to measure it; the size check happens before the pair
        // is pushed, so a refused pair leaves the list unchanged.
        size_t size = EncodedSize(*pair);
        if (m_used + size > kBindingBudget) {
            return false;
        }
        m_used += size;
        m_list->Push(std::move(pair));
        return true;
    }
    std::unique_ptr<SNMPSequence> Take() { return std::move(m_list); }

private:
    std::unique_ptr<SNMPSequence> m_list = std::make_unique<SNMPSequence>();
    size_t m_used = 0;
};

// pdu is read from message's PDU or from bulk, so both are kept alive alongside it for as long as
// the Request is used. names holds the sub-identifiers of each binding's name, in request order.
struct Request {
    std::unique_ptr<SNMPMessage> message;
    std::unique_ptr<SNMPSequence> bulk;  // a GetBulk PDU decoded from its bytes
    int32_t version = 0;
    PduView pdu;
    std::vector<Oid> names;

    // The value half of binding index; the echo in Error copies it unchanged.
    const SNMPObject& Value(size_t index) const { return *AsSequence(pdu.bindings->Child(index))->Child(1); }
};

// The response PDU's outcome.
struct Outcome {
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    std::unique_ptr<SNMPSequence> bindings;
};

// A tooBig reply carries no bindings and error index 0.
Outcome TooBig() {
    return {kTooBig, 0, std::make_unique<SNMPSequence>()};
}

// The request's own bindings, sent back with an error (RFC 1157 4.1.2, RFC 3416 4.2.1).
Outcome Error(const Request& request, int32_t status, int32_t index) {
    Bindings echo;
    for (size_t i = 0; i < request.names.size(); ++i) {
        // Even an echo of the request's own bindings can pass the budget; then tooBig replaces the
        // error.
        if (!echo.Add(Pair(request.names[i], Copy(request.Value(i))))) {
            return TooBig();
        }
    }
    return {status, index, echo.Take()};
}

const MibObject* Exact(const Oid& name) {
    for (const MibObject& object : SystemObjects()) {
        if (Instance(object) == name) {
            return &object;
        }
    }
    return nullptr;
}

// The first instance after name in OID order, or nullptr past the end.
const MibObject* Next(const Oid& name) {
    // OID comparison is the lexicographic comparison of the sub-identifier vectors. For example,
    // 1.3.6.1.2.1.1.1 (no .0) gives sysDescr.0, because the longer OID with the same prefix sorts
    // after it; anything at or past sysLocation.0 gives nullptr.
    for (const MibObject& object : SystemObjects()) {
        if (Instance(object) > name) {
            return &object;
        }
    }
    return nullptr;
}

// RFC 3416 4.2.1: noSuchInstance under a known object type, noSuchObject elsewhere.
uint8_t Missing(const Oid& name) {
    for (const MibObject& object : SystemObjects()) {
        Oid type = ObjectType(object);
        // Only names strictly longer than an object type count as instances of it. For example,
        // 1.3.6.1.2.1.1.3.5 gives noSuchInstance, while 1.3.6.1.2.1.1.3 itself or
        // 1.3.6.1.2.1.1.9.0 gives noSuchObject.
        if (name.size() > type.size() && std::equal(type.begin(), type.end(), name.begin())) {
            return tag::kNoSuchInstance;
        }
    }
    return tag::kNoSuchObject;
}

// Serves Get (next false) and GetNext (next true). Each answered binding is named by the object's
// instance, so GetNext returns the OID it moved to.
Outcome Get(const Request& request, const SnmpSystemGroup& group, bool next) {
    Bindings bindings;
    for (size_t i = 0; i < request.names.size(); ++i) {
        const Oid& name = request.names[i];
        const MibObject* object = next ? Next(name) : Exact(name);
        std::unique_ptr<SNMPSequence> pair;
        if (object != nullptr) {
            pair = Pair(Instance(*object), object->value(group));
        } else if (request.version == kVersion1) {
            // v1 fails the whole request at the first unanswerable name, echoing all bindings with
            // a 1-based index; the second of three names gives index 2.
            return Error(request, kNoSuchName, static_cast<int32_t>(i + 1));
        } else {
            // v2c answers each name separately: past the end of the group GetNext gives
            // endOfMibView, and Get gives noSuchInstance or noSuchObject.
            pair = Pair(name, std::make_unique<SNMPException>(next ? tag::kEndOfMibView : Missing(name)));
        }
        if (!bindings.Add(std::move(pair))) {
            return TooBig();
        }
    }
    return {0, 0, bindings.Take()};
}

// RFC 3416 4.2.3: N non-repeaters answered once, then up to M rounds over the rest.
Outcome GetBulk(const Request& request, const SnmpSystemGroup& group) {
    size_t count = request.names.size();
    // GetBulk carries non-repeaters in errorStatus, and here it is clamped to the binding count.
    // With 3 names, a value of 5 makes all 3 non-repeaters, and a value of -1 makes none.
    size_t nonRepeaters = static_cast<size_t>(std::clamp<int64_t>(request.pdu.errorStatus, 0, count));
    // A negative max-repetitions counts as zero, so no repeater is answered.
    int64_t repetitions = std::max<int32_t>(request.pdu.errorIndex, 0);
    Bindings bindings;
    // Answers the name after cursor and moves the cursor there (it stays at the end).
    auto add = [&](Oid& cursor) {
        const MibObject* object = Next(cursor);
        if (object == nullptr) {
            // The cursor is left unchanged, so later rounds give endOfMibView for the same name
            // again.
            return bindings.Add(Pair(cursor, std::make_unique<SNMPException>(tag::kEndOfMibView)));
        }
        cursor = Instance(*object);
        return bindings.Add(Pair(cursor, object->value(group)));
    };
    for (size_t i = 0; i < nonRepeaters; ++i) {
        Oid cursor = request.names[i];
        if (!add(cursor)) {
            // Running out of budget is not an error for GetBulk: the response carries the bindings
            // that fit and status 0.
            return {0, 0, bindings.Take()};
        }
    }
    // Each repeater keeps its own cursor, and every round moves each cursor one object forward.
    std::vector<Oid> cursors(request.names.begin() + static_cast<long>(nonRepeaters), request.names.end());
    for (int64_t round = 0; round < repetitions && !cursors.empty(); ++round) {
        bool allAtEnd = true;
        for (Oid& cursor : cursors) {
            // This is checked before add moves the cursor, so it is true only when the round
            // answers every repeater with endOfMibView. For example, a repeater at sysName.0 with
            // 10 repetitions gets sysLocation.0 and then one endOfMibView, after which the loop
            // stops.
            allAtEnd = allAtEnd && Next(cursor) == nullptr;
            if (!add(cursor)) {
                return {0, 0, bindings.Take()};
            }
        }
        // Further rounds would only repeat endOfMibView.
        if (allAtEnd) {
            break;
        }
    }
    return {0, 0, bindings.Take()};
}

bool ParseRequest(const uint8_t* bytes, size_t length, Request& request) {
    // The message owns the decoded data that pdu and names are read from, so it is stored in the
    // Request rather than kept as a local.
    request.message = std::make_unique<SNMPMessage>(bytes, length);
    if (!request.message->Valid()) {
        return false;
    }
    request.version = request.message->Version();
    const SNMPObject* pdu = request.message->Pdu();
    if (pdu->Tag() == tag::kGetBulkRequest) {
        // The decoder keeps GetBulk as bytes; its layout is that of the other PDUs with
        // non-repeaters and max-repetitions in the error fields (RFC 3416 3).
        const auto* unknown = dynamic_cast<const SNMPUnknownObject*>(pdu);
        // GetBulk is a v2c PDU; a v1 message carrying one is treated as unparsable, so it gets no
        // answer.
        if (unknown == nullptr || request.version != kVersion2c) {
            return false;
        }
        request.bulk = std::make_unique<SNMPSequence>(unknown->Content(), tag::kGetBulkRequest, 2);
        pdu = request.bulk.get();
        if (!request.bulk->Intact()) {
            return false;
        }
    }
    // ReadPdu fills request.pdu from either the plain PDU or the re-decoded GetBulk sequence.
    if (!ReadPdu(pdu, request.pdu)) {
        return false;
    }
    for (size_t i = 0; i < request.pdu.bindings->Count(); ++i) {
        const SNMPSequence* pair = AsSequence(request.pdu.bindings->Child(i));
        request.names.push_back(AsObjectIdentifier(pair->Child(0))->SubIdentifiers());
    }
    return true;
}

// Settings texts end at their first zero; space padding goes too.
std::string SettingText(const CSettingsArea& settings, int item) {
    // An item the hardware class lacks reads as empty text.
    std::vector<uint8_t> bytes;
    if (!settings.ReadItem(item, bytes)) {
        return "";
    }
    // For example, the bytes "Lab  " followed by zeros give "Lab", and an item of only spaces
    // gives "".
    std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

SnmpSystemGroup ReadSystemGroup(const ControllerProfile& profile, const CSettingsArea& settings) {
    namespace item = settings_item;
    SnmpSystemGroup group;
    group.community = SettingText(settings, item::kCommunity);
    group.description = profile.product + " " + profile.model + " firmware " + profile.firmware;
    std::string digits = profile.ModelDigits();
    // The last sub-identifier is the model digits read as a decimal number; if they hold no
    // leading digits, strtoul gives 0.
    group.objectId = {1,
                      3,
                      6,
                      1,
                      4,
                      1,
                      kSnmpEnterprise,
                      1,
                      static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10))};
    auto elapsed = std::chrono::steady_clock::now() - kStarted;
    // Milliseconds divided by 10 gives hundredths of a second, truncated; for example, 12,345 ms
    // gives 1234.
    group.upTime =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
    group.contact = SettingText(settings, item::kSysContact);
    group.name = SettingText(settings, item::kSysName);
    group.location = SettingText(settings, item::kSysLocation);
    return group;
}

std::vector<uint8_t> SnmpResponse(const SnmpSystemGroup& group, const uint8_t* bytes, size_t length) {
    Request request;
    // Only versions 0 (v1) and 1 (v2c) are answered; any other version is dropped like a malformed
    // message.
    if (!ParseRequest(bytes, length, request) ||
        (request.version != kVersion1 && request.version != kVersion2c)) {
        return {};
    }
    // RFC 1157 4.1 / RFC 3584 4: a message of the wrong community is dropped unanswered.
    if (request.message->Community() != group.community) {
        return {};
    }
    Outcome outcome;
    // Any other PDU type, such as a response or trap, is dropped unanswered.
    switch (request.pdu.tag) {
        case tag::kGetRequest:
            outcome = Get(request, group, false);
            break;
        case tag::kGetNextRequest:
            outcome = Get(request, group, true);
            break;
        case tag::kGetBulkRequest:
            outcome = GetBulk(request, group);
            break;
        case tag::kSetRequest:
            // Nothing here is writable through SNMP (RFC 1157 4.1.5, RFC 3416 4.2.5).
            if (request.names.empty()) {
                outcome = {0, 0, std::make_unique<SNMPSequence>()};
            } else {
                outcome = Error(request, request.version == kVersion1 ? kNoSuchName : kNotWritable, 1);
            }
            break;
        default:
            return {};
    }
    // The response echoes the request's version and request ID, and it is sent under the agent's
    // own community.
    SNMPMessage response(
        request.version, group.community,
        std::make_unique<SNMPPDU>(tag::kGetResponse, request.pdu.requestId, outcome.errorStatus,
                                  outcome.errorIndex, std::move(outcome.bindings)));
    ByteBuffer encoded(kSnmpReplyLimit);
    response.Encode(encoded);
    return encoded.Bytes();
}

std::vector<uint8_t> AnswerSnmpRequest(const ControllerProfile& profile, const CSettingsArea& settings,
                                       const uint8_t* request, size_t length) {
    // The group is re-read for every request, so settings stored through the web manager show up
    // in the next SNMP answer.
    std::vector<uint8_t> response = SnmpResponse(ReadSystemGroup(profile, settings), request, length);
    if (response.empty()) {
        return StatusReply(zym::kStatusUnknownCommand);
    }
    return BuildFrame(response.data(), response.size());
}

}  // namespace zymsim
