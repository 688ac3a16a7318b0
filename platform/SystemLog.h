// The system log: stand-in for the Windows event log and the debugger output channel.
//
// Records go as RFC 3164 datagrams to the local syslog socket (/dev/log, or the path in
// ZYM_SYSLOG_SOCKET), so tests can read them from a socket of their own.
//
// Writers never wait for the log: a record is stamped and queued in memory, and one writer
// thread hands the queue to the log socket in order, waiting for room as long as the log
// reader needs. The queue is bounded: debug lines have a small share of their own and are
// dropped first, event records only when thousands wait. Every drop is counted, and the
// count goes to the log as a record of its own once the log takes records again.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

enum class EventType { kCritical, kError, kWarning, kInformation };

// Queues one event record: "<ident>[pid]: event <id> <type>: <text>" at the priority the
// type maps to (critical 2, error 3, warning 4, information 6; facility daemon). Returns false
// when the record could not be queued (the queue is full); the drop is counted and reported.
bool WriteEventRecord(const std::string& ident, EventType type, unsigned eventId, const std::string& text);

// Debugger output channel: under the service manager a syslog record at debug priority,
// otherwise a line on standard error.
void WriteDebugOutput(const std::string& ident, const std::string& text);

// Waits until every record queued so far has gone to the log socket, or the timeout has
// passed; returns how many records were still waiting. The records stay queued either way.
// At process exit the queue gets a few seconds of its own to drain.
size_t FlushSystemLog(std::chrono::milliseconds timeout);

// True when the service manager started this process (NOTIFY_SOCKET is set).
bool UnderServiceManager();

}  // namespace platform
