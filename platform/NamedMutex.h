// Named mutex shared by every process of the system: a lock file in the IPC directory.
#pragma once

#include <mutex>
#include <string>

namespace platform {

class CNamedMutex {
public:
    CNamedMutex() = default;
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Creates or opens the mutex ("Global\Name3" becomes the lock file Global_Name3,
    // mode 0666 so every user may take it). False when the file cannot be opened.
    [[nodiscard]] bool Create(const std::string& name);
    bool IsValid() const { return m_fd >= 0; }

    // Waits without limit. The in-process mutex serialises this process's threads, which
    // share one open file and so one flock.
    void Lock();
    void Unlock();

private:
    std::mutex m_threads;
    int m_fd = -1;
};

}  // namespace platform
