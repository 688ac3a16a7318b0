/*
 * Turns one event record into the bytes of an SNMPv3 trap. Helpers read the record's stamp as
 * packed calendar fields or as plain seconds, and render its text. SecurityParameters encodes the
 * USM block on its own. BuildEventTrap nests the variable bindings in a PDU and the PDU in a
 * scoped PDU, then puts that with the version, global data and security parameters into one
 * message encoded into a buffer of kSnmpReplyLimit bytes. No clock is read here, so the output
 * depends only on the arguments.
 */
#include "EventTrap.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "Snmp.h"
#include "SnmpAgent.h"

namespace zymsim {

namespace {

using namespace snmp;
using Oid = std::vector<uint32_t>;

constexpr int32_t kSnmpVersion3 = 3;
constexpr int32_t kUsmSecurityModel = 3;
constexpr uint8_t kNoAuthNoPriv = 0x00;  // and not reportable: nobody answers a trap
constexpr uint8_t kSnmpV2TrapPdu = 0xA7;
constexpr int32_t kEngineBoots = 1;
constexpr std::time_t kStampEpoch = 946684800;  // 2000-01-01 00:00 UTC

const Oid kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kEventObject{1, 3, 6, 1, 4, 1, kSnmpEnterprise, 3, 1, 0};
const Oid kEventText{1, 3, 6, 1, 4, 1, kSnmpEnterprise, 3, 2, 0};

uint32_t Stamp(const EventRecord& record) {
    return zym::EventView(record.data()).Stamp();
}

std::tm StampTime(const EventRecord& record) {
    uint32_t stamp = Stamp(record);
    std::tm time{};
    // A stamp with the packed bit holds calendar fields. tm_year counts from 1900, so years from
    // 2000 add 100, and months shift to 0-based.
    if (stamp & zym::kEventTimePacked) {
        zym::EventCalendarTime calendar = zym::UnpackEventTime(stamp);
        time.tm_year = calendar.yearsFrom2000 + 100;
        time.tm_mon = calendar.month - 1;
        time.tm_mday = calendar.day;
        time.tm_hour = calendar.hour;
        time.tm_min = calendar.minute;
        time.tm_sec = calendar.second;
    } else {
        // Otherwise the stamp is seconds after kStampEpoch, broken down in UTC.
        std::time_t seconds = kStampEpoch + stamp;
        gmtime_r(&seconds, &time);
    }
    return time;
}

std::string ObjectName(const EventRecord& record) {
    return zym::EventView(record.data()).ObjectName();
}

std::string EventText(const EventRecord& record) {
    std::tm time = StampTime(record);
    zym::EventView event(record.data());
    // snprintf cuts off text longer than 95 characters.
    char text[96];
    std::snprintf(text, sizeof(text), "type %u code %u parameter %u at %04d-%02d-%02d %02d:%02d:%02d",
                  event.Type(), event.Code(), event.Parameter(), time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

// Each variable binding is a sequence of the OID and its value.
std::unique_ptr<SNMPSequence> Pair(const Oid& name, std::unique_ptr<SNMPObject> value) {
    return std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(name), std::move(value));
}

std::unique_ptr<SNMPOctetString> Octets(const std::vector<uint8_t>& bytes) {
    return std::make_unique<SNMPOctetString>(bytes.data(), bytes.size());
}

// RFC 3414 2.4: the USM security parameters, as the BER of their sequence.
std::vector<uint8_t> SecurityParameters(const std::vector<uint8_t>& engineId, uint32_t engineTime,
                                        const std::string& user) {
    // The sequence is encoded on its own so that BuildEventTrap can carry its bytes as the
    // message's security-parameters octet string.
    SNMPSequence usm;
    usm.Push(Octets(engineId));
    usm.Push(std::make_unique<SNMPInteger>(kEngineBoots));
    usm.Push(std::make_unique<SNMPInteger>(static_cast<int32_t>(engineTime)));
    usm.Push(std::make_unique<SNMPOctetString>(user));
    usm.Push(std::make_unique<SNMPOctetString>(std::string()));  // no authentication
    usm.Push(std::make_unique<SNMPOctetString>(std::string()));  // no privacy
    ByteBuffer bytes(kSnmpReplyLimit);
    usm.Encode(bytes);
    return bytes.Bytes();
}

}  // namespace

std::vector<uint8_t> TrapEngineId(const ControllerProfile& profile) {
    const auto& mac = profile.mac;
    return {0x80,
            static_cast<uint8_t>(kSnmpEnterprise >> 16),
            static_cast<uint8_t>(kSnmpEnterprise >> 8),
            static_cast<uint8_t>(kSnmpEnterprise),
            0x03,
            mac[0],
            mac[1],
            mac[2],
            mac[3],
            mac[4],
            mac[5]};
}

bool IsUnusedEvent(const EventRecord& record) {
    return std::all_of(record.begin(), record.end(), [](uint8_t byte) { return byte == 0; });
}

uint32_t EventSeconds(const EventRecord& record) {
    uint32_t stamp = Stamp(record);
    // A packed stamp goes back through StampTime and timegm; a packed stamp one day after the
    // epoch gives 86400.
    if ((stamp & zym::kEventTimePacked) == 0) {
        return stamp;
    }
    std::tm time = StampTime(record);
    return static_cast<uint32_t>(timegm(&time) - kStampEpoch);
}

std::vector<uint8_t> BuildEventTrap(const ControllerProfile& profile, const CSettingsArea& settings,
                                    const EventRecord& record, uint8_t position) {
    // An all-zero record yields no bytes, which CFirmware::AnswerEventTrap turns into a refusal.
    if (IsUnusedEvent(record)) {
        return {};
    }
    std::vector<uint8_t> engineId = TrapEngineId(profile);
    uint32_t seconds = EventSeconds(record);
    // The shift runs in 32 bits, so the top 8 bits of seconds drop before the mask; seconds 1000
    // at position 5 give 256000 | 5 = 256005.
    auto messageId = static_cast<int32_t>(((seconds << 8) | position) & 0x7FFFFFFF);
    // The community text from the system group serves as the USM user name.
    std::string user = ReadSystemGroup(profile, settings).community;
    if (user.empty()) {
        user = kDefaultTrapUser;
    }

    zym::EventView event(record.data());
    auto bindings = std::make_unique<SNMPSequence>();
    bindings->Push(Pair(kSysUpTime, std::make_unique<SNMPTimeTicks>(seconds * 100u)));
    Oid trapOid{
        1, 3, 6, 1, 4, 1, kSnmpEnterprise, 2, static_cast<uint32_t>(event.Type()) * 256u + event.Code()};
    bindings->Push(Pair(kSnmpTrapOid, std::make_unique<SNMPObjectIdentifier>(trapOid)));
    bindings->Push(Pair(kEventObject, std::make_unique<SNMPOctetString>(ObjectName(record))));
    bindings->Push(Pair(kEventText, std::make_unique<SNMPOctetString>(EventText(record))));

    // RFC 3412 6: version, global data, security parameters, scoped PDU.
    auto global = std::make_unique<SNMPSequence>();
    // The same messageId is also the PDU's request-id, so a trap's ID depends only on its record
    // and position.
    global->Push(std::make_unique<SNMPInteger>(messageId));
    global->Push(std::make_unique<SNMPInteger>(kTrapMaxMessageSize));
    global->Push(Octets({kNoAuthNoPriv}));
    global->Push(std::make_unique<SNMPInteger>(kUsmSecurityModel));

    auto scoped = std::make_unique<SNMPSequence>();
    scoped->Push(Octets(engineId));
    // An empty context name follows the engine ID.
    scoped->Push(std::make_unique<SNMPOctetString>(std::string()));
    scoped->Push(std::make_unique<SNMPPDU>(kSnmpV2TrapPdu, messageId, 0, 0, std::move(bindings)));

    SNMPSequence message;
    message.Push(std::make_unique<SNMPInteger>(kSnmpVersion3));
    message.Push(std::move(global));
    message.Push(Octets(SecurityParameters(engineId, seconds, user)));
    message.Push(std::move(scoped));
    ByteBuffer bytes(kSnmpReplyLimit);
    message.Encode(bytes);
    return bytes.Bytes();
}

}  // namespace zymsim
