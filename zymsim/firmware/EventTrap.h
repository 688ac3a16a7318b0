// The traps the controller builds for its own events (command 0x25): one SNMPv3
// SNMPv2-Trap message per event record, noAuthNoPriv, sent in the name of the
// controller's own SNMP engine.
//
// Everything in a trap comes from the record, its ring position, the profile's MAC and
// the community text (item 70), so the same ring content always gives the same bytes:
//   msgID = request-id   (seconds of the record's time stamp << 8 | position), 31 bits
//   engine ID            80 00 E7 43 03 + MAC (enterprise 59203, MAC format)
//   engine boots         1
//   engine time          seconds from 2000-01-01 00:00 to the record's time stamp
//   sysUpTime.0          engine time in hundredths, modulo 2^32
//   user name            the community text, "zymtrap" when it is empty
//   snmpTrapOID.0        1.3.6.1.4.1.59203.2.<type * 256 + code>
//   ...59203.3.1.0       the record's object name
//   ...59203.3.2.0       "type T code C parameter P at YYYY-MM-DD hh:mm:ss"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EventRing.h"
#include "Profile.h"
#include "SettingsArea.h"

namespace zymsim {

// The message size the controller says it takes (msgMaxSize).
constexpr int32_t kTrapMaxMessageSize = 1472;
// User name when the community text is empty.
constexpr const char* kDefaultTrapUser = "zymtrap";

// 80 00 E7 43 03 and the six MAC bytes (RFC 3411 SnmpEngineID, MAC format).
std::vector<uint8_t> TrapEngineId(const ControllerProfile& profile);

// A record nothing was ever logged to (or that was cleared): all zeros.
bool IsUnusedEvent(const EventRecord& record);

// Seconds from 2000-01-01 00:00 to the record's time stamp; a stamp without the packed
// bit counts as seconds already.
uint32_t EventSeconds(const EventRecord& record);

// The trap message for the record at a ring position; empty for an unused record.
std::vector<uint8_t> BuildEventTrap(const ControllerProfile& profile, const CSettingsArea& settings,
                                    const EventRecord& record, uint8_t position);

}  // namespace zymsim
