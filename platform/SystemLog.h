// The system log: stand-in for the Windows event log and the debugger output channel.
//
// Records go as RFC 3164 datagrams to the local syslog socket (/dev/log, or the path in
// ZYM_SYSLOG_SOCKET), so tests can read them from a socket of their own.
#pragma once

#include <string>

namespace platform {

enum class EventType { kCritical, kError, kWarning, kInformation };

// Writes one event record: "<ident>[pid]: event <id> <type>: <text>" at the priority the
// type maps to (critical 2, error 3, warning 4, information 6; facility daemon). Returns false when
// the record could not be delivered.
bool WriteEventRecord(const std::string& ident, EventType type, unsigned eventId, const std::string& text);

// Debugger output channel: under the service manager a syslog record at debug priority,
// otherwise a line on standard error.
void WriteDebugOutput(const std::string& ident, const std::string& text);

// True when the service manager started this process (NOTIFY_SOCKET is set).
bool UnderServiceManager();

}  // namespace platform
