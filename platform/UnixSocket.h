// The few POSIX socket calls the simulator needs, kept in one place: SOCK_SEQPACKET
// sockets in the file system, one record per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileDescriptor.h"

namespace platform {

// Which file a path named when we bound it, so we never remove somebody else's.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Binds and listens at path. A stale socket of that name is replaced; one that somebody
// still answers is replaced only with takeOver. False with the reason.
[[nodiscard]] bool ListenAt(const std::string& path, CFd& listener, FileIdentity& identity,
                            std::string& error, bool takeOver = false);

// True when something answers at path.
bool IsServed(const std::string& path);

// Removes path when it is still the file we bound.
void RemoveIfOurs(const std::string& path, const FileIdentity& identity);

// Connects to the socket at path; an invalid CFd when nobody listens.
CFd ConnectTo(const std::string& path);

// Waits until fd is readable or wake is signalled, at most timeoutMs (-1: no limit).
// 1 fd readable, 0 woken or timed out, -1 failure.
int WaitReadable(int fd, int wake, int timeoutMs);

// Accepts a connection; invalid when none could be taken.
CFd AcceptFrom(const CFd& listener);

// One record in or out. Receive returns the record's length, 0 when the peer closed,
// -1 on failure.
[[nodiscard]] long ReceiveRecord(int fd, std::vector<uint8_t>& buffer);
[[nodiscard]] bool SendRecord(int fd, const void* data, size_t length);

// A pipe whose write end wakes the threads polling its read end.
class CWakePipe {
public:
    CWakePipe();
    int ReadEnd() const { return m_read.Get(); }
    void Signal();

private:
    CFd m_read;
    CFd m_write;
};

}  // namespace platform
