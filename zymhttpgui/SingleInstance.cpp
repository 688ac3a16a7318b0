/*
 * Holds an exclusive, non-blocking flock on a named file in a shared locks directory, for as long
 * as the descriptor stays open.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PlatformPaths.h"

namespace gui {

CSingleInstance::~CSingleInstance() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

CSingleInstance::Result CSingleInstance::Acquire(const std::string& name) {
    // The directory the system's other named locks use.
    std::string directory = platform::GetIpcDirectory() + "locks";
    // Mode 01777 lets every user create lock files there. The chmod runs only when this call
    // created the directory, because the umask may have narrowed the mode.
    if (mkdir(directory.c_str(), 01777) == 0) {
        chmod(directory.c_str(), 01777);
    }
    int fd = open((directory + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return kUnavailable;
    }
    fchmod(fd, 0666);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        // EWOULDBLOCK means another process holds the lock. Any other failure reports
        // kUnavailable.
        return error == EWOULDBLOCK ? kHeldElsewhere : kUnavailable;
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    return kAcquired;
}

}  // namespace gui
