// One instance of a program per system: a lock file in the shared lock directory, held
// while the program runs and released by the kernel when it ends, however it ends.
#pragma once

#include <string>

namespace platform {

class CInstanceLock {
public:
    enum Result { kAcquired, kHeldElsewhere, kUnavailable };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the lock named name without waiting. kUnavailable when the lock file cannot be
    // opened; the program then runs unguarded.
    Result Acquire(const std::string& name);

private:
    int m_fd = -1;
};

// The directory the system's named locks live in, made (mode 01777, so every user may
// lock in it) when missing. Ends without a slash.
std::string SharedLockDirectory();

}  // namespace platform
