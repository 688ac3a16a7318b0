/*
 * Serves a named message pipe over a Unix sequenced-packet socket at m_path. Start creates an
 * eventfd and a thread running Run, which binds the socket, accepts one writer at a time and
 * passes each received packet to the handler through ServeClient. Every wait of that thread polls
 * m_wake next to its socket, so the single eventfd write in Stop ends whichever loop is running.
 * Stop then joins the thread and closes the eventfd. m_listening is the only state read from other
 * threads, through IsListening, and a Start after Stop makes a fresh eventfd and thread.
 */
#include "MessagePipeServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr int kListenBacklog = 4;

}  // namespace

CMessagePipeServer::CMessagePipeServer(std::string path, size_t messageSize, MessageHandler handler,
                                       int idleTimeoutMs)
    : m_path(std::move(path)),
      m_messageSize(messageSize),
      m_handler(std::move(handler)),
      m_idleTimeoutMs(idleTimeoutMs) {}

CMessagePipeServer::~CMessagePipeServer() {
    Stop();
}

bool CMessagePipeServer::Start() {
    // A running thread already polls m_wake, so a second Start must neither replace it nor start
    // another thread.
    if (m_thread.joinable()) {
        return true;
    }
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        return false;
    }
    try {
        m_thread = std::thread(&CMessagePipeServer::Run, this);
    } catch (const std::system_error&) {
        close(m_wake);
        m_wake = -1;
        return false;
    }
    return true;
}

void CMessagePipeServer::Stop() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        // Nothing ever reads the eventfd counter, so after this write it stays readable and every
        // later poll of the thread sees it.
        if (write(m_wake, &one, sizeof(one)) < 0) {
            // An eventfd write only fails when the counter is full, which already wakes.
        }
        m_thread.join();
    }
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
}

int CMessagePipeServer::CreateInstance() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit sun_path; with the 108-byte Linux field, 107
    // characters is the longest path accepted.
    if (m_path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // A socket left by a manager that did not end cleanly; only one manager runs at a
    // time, so nobody else is behind it.
    struct stat info {};
    // Only a socket is removed; any other file at the path is left alone, and bind then fails.
    if (lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        unlink(m_path.c_str());
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void CMessagePipeServer::Run() {
    int listener = CreateInstance();
    if (listener < 0) {
        return;
    }
    m_listening = true;
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Stop is checked before the listener, so once it has signalled, a pending writer is no
        // longer accepted.
        if (waits[1].revents != 0) {
            break;
        }
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // A writer that gave up before we took it is no reason to stop serving.
            if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // Anything else: replace the instance, as a failed pipe connection is.
            close(listener);
            listener = CreateInstance();
            if (listener < 0) {
                m_listening = false;
                return;
            }
            continue;
        }
        // While one client is served, later writers wait in the backlog of kListenBacklog entries.
        bool goOn = ServeClient(client);
        close(client);
        if (!goOn) {
            break;
        }
    }
    m_listening = false;
    close(listener);
    // Removes the socket file so the path no longer names a live pipe.
    unlink(m_path.c_str());
}

bool CMessagePipeServer::ServeClient(int client) {
    std::vector<uint8_t> message(m_messageSize);
    for (;;) {
        pollfd waits[2] = {{client, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int ready = poll(waits, 2, m_idleTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The wake is checked before the data, so a stop is seen even while the client keeps
        // sending.
        if (waits[1].revents != 0) {
            return false;
        }
        // 0 is the idle timeout; a poll failure other than EINTR also lands here, and both drop
        // only this client while serving goes on.
        if (ready <= 0) {
            return true;
        }
        // Each recv takes one packet; a longer packet is cut to messageSize bytes and its rest is
        // discarded. A return of 0 means the writer closed.
        ssize_t length = recv(client, message.data(), message.size(), 0);
        if (length <= 0) {
            return true;
        }
        m_handler(message.data(), static_cast<size_t>(length));
    }
}

}  // namespace platform
