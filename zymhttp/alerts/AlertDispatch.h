// Who hears of an event: mail recipients and SNMP trap receivers whose thresholds admit
// its level, and the daily notice for a controller that reported nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SnmpConfigRecord.h"

class CBaseHttpProxyServer;
class CBaseControllerInfo;

// Our private enterprise number, in trap enterprise identifiers and the simulator's agent.
constexpr uint32_t kEnterpriseNumber = 59203;

// Size of the controller's SNMP configuration record.
constexpr size_t kSnmpConfigSize = zym::kSnmpConfigSize;

constexpr uint32_t kNoEventPeriodMs = 86400000;

// Mail, then trap, for one reported event; position is the record's index in the poll
// (0 the newest). The mail session is started first and runs on a thread of its own beside
// the trap, which goes out at once; the call returns when both are done.
void DispatchEventAlerts(CBaseHttpProxyServer& server, CBaseControllerInfo& controller, int level,
                         const std::string& timeText, const std::string& line, uint8_t type, uint8_t code,
                         int position);

// The SNMPv1 trap for an event to the configured receivers. report, when given, gets one
// line per receiver: where the datagram went, its size and its bytes in hex.
void SendEventTrap(CBaseHttpProxyServer& server, uint8_t type, uint8_t code, const std::string& message,
                   const uint8_t* snmpConfig, std::vector<std::string>* report = nullptr);

// A trap the controller built itself, unchanged, to the controller's own destinations.
void ForwardControllerTrap(const uint8_t* bytes, int length, const uint8_t* snmpConfig);

// Sends the no-event notice when 24 hours have passed on the 32-bit tick count since the
// controller last reported an event (or since the last notice).
void CheckNoEventNotice(CBaseControllerInfo& controller, uint32_t now);

// Milliseconds from start to now on a tick count that wraps after 2^32 - 1.
uint32_t TicksElapsed(uint32_t start, uint32_t now);

// The host's adapter addresses joined by ", ".
std::string HostAddressText(CBaseHttpProxyServer& server);
