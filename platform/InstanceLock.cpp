/*
 * Takes an exclusive non-blocking flock on a file in the shared lock directory. The descriptor
 * stays open, so the lock lasts until destruction or process exit.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PlatformPaths.h"

namespace platform {

CInstanceLock::~CInstanceLock() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

CInstanceLock::Result CInstanceLock::Acquire(const std::string& name) {
    int fd = open((SharedLockDirectory() + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return kUnavailable;
    }
    // Set explicitly because the umask trimmed open's 0666, so other users can open the same file.
    fchmod(fd, 0666);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        // EWOULDBLOCK means another process holds the lock; any other flock error reports
        // kUnavailable.
        return error == EWOULDBLOCK ? kHeldElsewhere : kUnavailable;
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    return kAcquired;
}

std::string SharedLockDirectory() {
    std::string directory = GetIpcDirectory() + "locks";
    // chmod as well: the process's umask has cut the mode mkdir was given.
    if (mkdir(directory.c_str(), 01777) == 0) {
        // Runs only after a successful mkdir, so a directory that already exists keeps its mode.
        chmod(directory.c_str(), 01777);
    }
    return directory;
}

}  // namespace platform
