#include "SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "PlatformPaths.h"

namespace platform {

namespace {
constexpr int kFacilityDaemon = 3 << 3;

const char* TypeName(EventType type) {
    switch (type) {
        case EventType::kCritical:
            return "critical";
        case EventType::kError:
            return "error";
        case EventType::kWarning:
            return "warning";
        default:
            return "information";
    }
}

int TypePriority(EventType type) {
    switch (type) {
        case EventType::kCritical:
            return 2;
        case EventType::kError:
            return 3;
        case EventType::kWarning:
            return 4;
        default:
            return 6;
    }
}

// Debug lines are dropped when the log socket is full, so a slow log reader never slows
// the service down; event records wait up to a second for room.
bool SendSyslog(int priority, const std::string& ident, const std::string& message, bool mayDrop) {
    std::string path = GetEnvironment("ZYM_SYSLOG_SOCKET", "/dev/log");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &local);

    char header[128];
    snprintf(header, sizeof(header), "<%d>%s %s[%d]: ", kFacilityDaemon | priority, stamp, ident.c_str(),
             static_cast<int>(getpid()));
    std::string datagram = header + message;
    // Syslog lines carry no line end of their own.
    while (!datagram.empty() && (datagram.back() == '\n' || datagram.back() == '\r')) {
        datagram.pop_back();
    }

    // Debug lines share one unbound socket (sendto on it is safe from any thread). Event
    // records get a socket of their own each: lines still queued for a slow reader count
    // against the sending socket's buffer, and a record must not wait behind them.
    static const int debugSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int fd = mayDrop ? debugSocket : socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (!mayDrop) {
        timeval timeout{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | (mayDrop ? MSG_DONTWAIT : 0),
                          reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (!mayDrop) {
        close(fd);
    }
    return sent == static_cast<ssize_t>(datagram.size());
}
}  // namespace

bool WriteEventRecord(const std::string& ident, EventType type, unsigned eventId, const std::string& text) {
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "event %u %s: ", eventId, TypeName(type));
    return SendSyslog(TypePriority(type), ident, prefix + text, false);
}

void WriteDebugOutput(const std::string& ident, const std::string& text) {
    if (UnderServiceManager()) {
        SendSyslog(7, ident, text, true);
        return;
    }
    std::string line = text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    fputs(line.c_str(), stderr);
}

bool UnderServiceManager() {
    return !GetEnvironment("NOTIFY_SOCKET").empty();
}

}  // namespace platform
