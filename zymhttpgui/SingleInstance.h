// One manager per system: a lock file in the shared lock directory, held while the
// manager runs and released by the kernel when it ends, however it ends.
#pragma once

#include <string>

namespace gui {

class CSingleInstance {
public:
    enum Result { kAcquired, kHeldElsewhere, kUnavailable };

    CSingleInstance() = default;
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // kUnavailable when the lock file cannot be opened; the manager then runs unguarded.
    Result Acquire(const std::string& name);

private:
    int m_fd = -1;
};

}  // namespace gui
