// The firmware's SNMP agent (command 0x1E): SNMPv1 and v2c Get, GetNext and GetBulk of
// the MIB-II system group, sysDescr.0 to sysLocation.0.
//
// sysObjectID is 1.3.6.1.4.1.59203.1.<model digits>: 59203 is the enterprise number this
// simulator uses for its controllers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Profile.h"
#include "SettingsArea.h"

namespace zymsim {

constexpr uint32_t kSnmpEnterprise = 59203;
// The largest reply the command channel carries for an SNMP request.
constexpr size_t kSnmpReplyLimit = 2048;

// What the agent serves, as it stands at the moment of the request.
struct SnmpSystemGroup {
    std::string community;
    std::string description;
    std::vector<uint32_t> objectId;
    uint32_t upTime = 0;  // hundredths of a second
    std::string contact;
    std::string name;
    std::string location;
};

// The system group of a controller: identity from the profile, community, contact, name
// and location read live from the settings area (items 70, 71, 73, 72).
SnmpSystemGroup ReadSystemGroup(const ControllerProfile& profile, const CSettingsArea& settings);

// The response message to one request message; empty when no answer is due (not a
// request, an unknown version or a wrong community).
std::vector<uint8_t> SnmpResponse(const SnmpSystemGroup& group, const uint8_t* request, size_t length);

// Command 0x1E: the reply frame carrying the response, or status 'E' when none is due.
std::vector<uint8_t> AnswerSnmpRequest(const ControllerProfile& profile, const CSettingsArea& settings,
                                       const uint8_t* request, size_t length);

}  // namespace zymsim
