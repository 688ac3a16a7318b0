/*
 * Move-only ownership of one descriptor: Release hands out the number without closing it, and
 * Reset closes the held one before taking another.
 */
#include "FileDescriptor.h"

#include <unistd.h>

namespace platform {

CFd& CFd::operator=(CFd&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int CFd::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CFd::Reset(int fd) {
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
}

}  // namespace platform
