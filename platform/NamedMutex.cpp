/*
 * Implements a named mutex shared across processes: flock on a lock file in the shared lock
 * directory, taken after an in-process mutex in Lock and released before it in Unlock.
 */
#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "InstanceLock.h"

namespace platform {

CNamedMutex::~CNamedMutex() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool CNamedMutex::Create(const std::string& name) {
    std::string directory = SharedLockDirectory();
    std::string file;
    for (char c : name) {
        // A separator would turn the name into a path, so each one becomes '_'.
        file += (c == '\\' || c == '/') ? '_' : c;
    }
    std::string path = directory + "/" + file;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // open applies the umask to 0666; fchmod sets the full mode afterwards.
    fchmod(fd, 0666);
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    return true;
}

void CNamedMutex::Lock() {
    m_threads.lock();
    // Retries the wait only while a signal interrupts it.
    while (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void CNamedMutex::Unlock() {
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
    }
    m_threads.unlock();
}

}  // namespace platform
