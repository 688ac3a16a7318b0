/*
 * Wraps one epoll instance. Add, Modify and Remove register descriptors, with interest translated
 * from PollEvent bits, and Wait returns the ready descriptors with the epoll bits translated back.
 * The two free functions set blocking mode and the descriptor limit for servers that hold many
 * sockets.
 */
#include "Poller.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
uint32_t ToEpoll(uint32_t events) {
    // Peer half-close is always requested, so it shows up as kPollHangUp even when only
    // writability is watched.
    uint32_t mask = EPOLLRDHUP;
    if (events & kPollReadable) {
        mask |= EPOLLIN;
    }
    if (events & kPollWritable) {
        mask |= EPOLLOUT;
    }
    return mask;
}

uint32_t FromEpoll(uint32_t mask) {
    uint32_t events = 0;
    if (mask & EPOLLIN) {
        events |= kPollReadable;
    }
    if (mask & EPOLLOUT) {
        events |= kPollWritable;
    }
    if (mask & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        events |= kPollHangUp;
    }
    return events;
}
}  // namespace

CPoller::CPoller() : m_fd(epoll_create1(EPOLL_CLOEXEC)) {}

CPoller::~CPoller() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool CPoller::Add(SocketHandle socket, uint32_t events) {
    epoll_event event{};
    event.events = ToEpoll(events);
    // The descriptor itself is the tag that epoll hands back in Wait.
    event.data.fd = socket;
    return epoll_ctl(m_fd, EPOLL_CTL_ADD, socket, &event) == 0;
}

bool CPoller::Modify(SocketHandle socket, uint32_t events) {
    epoll_event event{};
    event.events = ToEpoll(events);
    event.data.fd = socket;
    return epoll_ctl(m_fd, EPOLL_CTL_MOD, socket, &event) == 0;
}

void CPoller::Remove(SocketHandle socket) {
    epoll_ctl(m_fd, EPOLL_CTL_DEL, socket, nullptr);
}

int CPoller::Wait(int timeoutMs, std::vector<PollResult>& ready) {
    ready.clear();
    // At most 64 results per call; with level triggering, any others stay ready for the next Wait.
    epoll_event events[64];
    int count = epoll_wait(m_fd, events, 64, timeoutMs);
    if (count < 0) {
        // A signal counts as an empty wait rather than a failure.
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < count; ++i) {
        ready.push_back({events[i].data.fd, FromEpoll(events[i].events)});
    }
    return count;
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) {
        return false;
    }
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0;
}

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // Beyond a million descriptors the per-process tables only waste memory.
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 1048576 ? 1048576 : limit.rlim_max;
        // The soft limit is only raised, never lowered; when setrlimit fails, the old limit is
        // returned.
        if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace platform
