// Named message pipe stand-in: a SOCK_SEQPACKET socket in the IPC directory.
//
// One write is one message, as on a message-mode pipe. The path is derived from the
// pipe's name (its last path component), so both ends agree on it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

std::string MessagePipePath(const std::string& pipeName);

// Client side: connects, writes the message in one piece and disconnects. When every
// instance is busy it waits up to busyWaitMs for one, and tries again as long as instances
// come free within that wait (the manager takes other writers' messages meanwhile); a wait
// that runs out with the manager taking nothing, or a manager that is not there, fails the
// write. Returns true when the message was written.
[[nodiscard]] bool WriteMessagePipe(const std::string& pipeName, const void* message, size_t length,
                                    int busyWaitMs = 5000);

}  // namespace platform
