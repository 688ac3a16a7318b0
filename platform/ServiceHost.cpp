/*
 * Runs a service under systemd and offers the tools around it. Run starts serviceMain on its own
 * thread and polls four descriptors (service done, stop signals, the control socket and device
 * notifications) until serviceMain returns, passing every stop, control and device event to the
 * registered handler through CallHandler. ReportStatus stores the state for control answers and
 * sends it to the manager over NOTIFY_SOCKET. SendServiceControl is the client side of the control
 * socket, and CServiceInstaller writes and removes the unit file. The shared state lives in one
 * Dispatcher() object guarded by its mutex.
 */
#include "ServiceHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceBackend.h"
#include "FileDescriptor.h"
#include "KernelUevents.h"
#include "PlatformPaths.h"
#include "ScsiGenericNodes.h"
#include "SystemLog.h"

namespace platform {

namespace {

// State shared between the dispatcher thread and the service thread.
struct DispatcherState {
    std::mutex lock;
    // True only while Run is between its start and its teardown; RegisterControlHandler refuses
    // otherwise.
    bool running = false;
    ServiceControlHandler handler;
    // Run polls whatever descriptor is here; Register and Unregister replace it from other
    // threads.
    CFd inotify;  // device notifications; invalid while none are registered
    // With the kernel's devices the descriptor above is a uevent socket, read through this.
    std::unique_ptr<CUeventDeviceEvents> uevents;
    // Atomic because ReportStatus writes it from the service thread while control answers read it
    // without the lock.
    std::atomic<uint32_t> state{kServiceStopped};
};

DispatcherState& Dispatcher() {
    static DispatcherState state;
    return state;
}

// The path must fit with a terminating NUL, else false.
bool FillUnixAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // A leading '@' names an abstract socket, as systemd writes it.
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    // For "/run/x.control" the length counts the path and its NUL; for "@name" the leading zero
    // byte stands in for '@' and no NUL is counted, as abstract names require.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
    return true;
}

std::string ControlSocketPath(const std::string& serviceName) {
    return GetIpcDirectory() + serviceName + ".control";
}

bool SendNotify(const std::string& text) {
    // Unset NOTIFY_SOCKET gives an empty path, so FillUnixAddress fails and nothing is sent.
    std::string path = GetEnvironment("NOTIFY_SOCKET");
    sockaddr_un address;
    socklen_t length;
    if (!FillUnixAddress(path, address, length)) {
        return false;
    }
    CFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        return false;
    }
    // A status report that is lost leaves the manager believing the service never came up,
    // so a busy manager is waited for; one that stopped reading holds the caller for at
    // most kNotifyPatienceSeconds.
    constexpr int kNotifyPatienceSeconds = 20;
    // Each attempt blocks at most 1 s, so 20 attempts bound the wait to about 20 s.
    timeval timeout{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ssize_t sent = -1;
    for (int attempt = 0; attempt < kNotifyPatienceSeconds; ++attempt) {
        sent = sendto(fd.Get(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                      length);
        // Retries only while the manager's queue is full or the call was interrupted; any other
        // error ends the loop at once, and only a complete send counts as success.
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    return sent == static_cast<ssize_t>(text.size());
}

// The handler is copied out under the lock and called without it, so it may itself register or
// unregister; with no handler the result is 0.
uint32_t CallHandler(uint32_t code, uint32_t eventType, const void* eventData) {
    ServiceControlHandler handler;
    {
        std::lock_guard<std::mutex> guard(Dispatcher().lock);
        handler = Dispatcher().handler;
    }
    return handler ? handler(code, eventType, eventData) : 0;
}

// Only the service's own user (or root) may send controls other than interrogate.
bool MayControl(uint32_t code, const ucred* credentials) {
    if (code == kControlInterrogate) {
        return true;
    }
    // Credentials come from SO_PASSCRED on the control socket; a request without them is refused.
    return credentials != nullptr && (credentials->uid == 0 || credentials->uid == geteuid());
}

void ServeControlRequest(int controlFd) {
    char buffer[64] = {};
    char controlBuffer[CMSG_SPACE(sizeof(ucred))];
    sockaddr_un from{};
    // One byte short of the buffer so the text stays NUL-terminated for strtoul; longer datagrams
    // are cut.
    iovec io{buffer, sizeof(buffer) - 1};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = controlBuffer;
    message.msg_controllen = sizeof(controlBuffer);
    // MSG_DONTWAIT keeps the dispatcher from blocking when the datagram poll reported is already
    // gone.
    ssize_t received = recvmsg(controlFd, &message, MSG_DONTWAIT);
    if (received <= 0) {
        return;
    }
    const ucred* credentials = nullptr;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            credentials = reinterpret_cast<const ucred*>(CMSG_DATA(header));
        }
    }
    char* end = nullptr;
    unsigned long code = std::strtoul(buffer, &end, 10);
    // "1" runs code 1; "abc" leaves end at buffer and runs nothing. A refused or unreadable
    // request is still answered below.
    if (end != buffer && code <= 0xFFFFFFFFul && MayControl(static_cast<uint32_t>(code), credentials)) {
        CallHandler(static_cast<uint32_t>(code), 0, nullptr);
    }
    // An unbound sender has no name beyond the family, so it gets no answer; SendServiceControl
    // autobinds so its requests do.
    if (message.msg_namelen > offsetof(sockaddr_un, sun_path)) {
        char answer[32];
        // The state is read after the handler ran, so a ReportStatus made inside the handler is
        // already in the answer.
        int length = snprintf(answer, sizeof(answer), "STATE=%u", Dispatcher().state.load());
        sendto(controlFd, answer, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
               message.msg_namelen);
    }
}

// Reads what the device root reported; the caller delivers the events.
std::vector<std::pair<uint32_t, std::string>> ReadDeviceEvents(int inotifyFd) {
    std::vector<std::pair<uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[4096];
    // One read takes at most 4096 bytes; events left over wake the next poll.
    ssize_t length = read(inotifyFd, buffer, sizeof(buffer));
    for (ssize_t offset = 0; length > 0 && offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Each record is its header plus len bytes of NUL-padded name; len 0 means the watched
        // directory itself and is skipped.
        offset += sizeof(inotify_event) + event->len;
        if (event->len == 0) {
            continue;
        }
        // Creation or moving in is an arrival, deletion or moving out a removal; any other mask is
        // ignored.
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
            events.emplace_back(kDeviceArrival, event->name);
        } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
            events.emplace_back(kDeviceRemoveComplete, event->name);
        }
    }
    return events;
}

// Reads the uevents that came; the caller delivers the device events among them.
std::vector<std::pair<uint32_t, std::string>> ReadKernelDeviceEvents(int ueventFd,
                                                                     CUeventDeviceEvents& uevents) {
    std::vector<std::pair<uint32_t, std::string>> events;
    uint8_t buffer[8192];
    for (;;) {
        // Drains every waiting datagram without blocking before returning.
        ssize_t length = recv(ueventFd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (length <= 0) {
            break;
        }
        Uevent uevent;
        // Messages that do not parse are skipped; only those EventOf turns into an event are kept.
        if (!ParseUevent(buffer, static_cast<size_t>(length), uevent)) {
            continue;
        }
        if (auto event = uevents.EventOf(uevent)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

CFd OpenControlSocket(const std::string& serviceName) {
    std::string path = ControlSocketPath(serviceName);
    sockaddr_un address;
    socklen_t length;
    if (!FillUnixAddress(path, address, length)) {
        return CFd();
    }
    CFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        return fd;
    }
    // A socket file left behind would make bind fail, so it is removed first.
    unlink(path.c_str());
    int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    // On failure Run goes on with an invalid descriptor; poll ignores its negative entry.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return CFd();
    }
    // Anyone may ask for the state; MayControl keeps the other codes to the owner.
    chmod(path.c_str(), 0666);
    return fd;
}

}  // namespace

int CServiceDispatcher::Run(const std::string& serviceName, const std::function<void()>& serviceMain) {
    // Outside a service manager nothing is set up and the error code is returned.
    if (!UnderServiceManager()) {
        return kErrorNotStartedByServiceManager;
    }
    // Stop requests are read from a signalfd; every thread started from here on
    // inherits the blocked mask, so no thread is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignored SIGPIPE makes a write to a closed peer fail with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    CFd signalFd(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    CFd doneFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    CFd controlFd = OpenControlSocket(serviceName);
    {
        std::lock_guard<std::mutex> guard(Dispatcher().lock);
        Dispatcher().running = true;
    }

    // The thread captures by reference; doneFd lives until the join below. Writing 1 to the
    // eventfd wakes the poll.
    std::thread serviceThread([&] {
        serviceMain();
        uint64_t one = 1;
        (void)!write(doneFd.Get(), &one, sizeof(one));
    });

    for (;;) {
        int inotifyFd;
        {
            std::lock_guard<std::mutex> guard(Dispatcher().lock);
            // Read under the lock each round because it may change between rounds; -1 when none is
            // registered, which poll skips.
            inotifyFd = Dispatcher().inotify.Get();
        }
        pollfd fds[4] = {{doneFd.Get(), POLLIN, 0},
                         {signalFd.Get(), POLLIN, 0},
                         {controlFd.Get(), POLLIN, 0},
                         {inotifyFd, POLLIN, 0}};
        // The short timeout picks up device notifications registered meanwhile.
        int ready = poll(fds, 4, 200);
        // The loop ends only when serviceMain has returned or poll fails; a stop signal calls the
        // handler and leaves it to serviceMain to finish.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            // Each signal read becomes one kControlStop.
            if (read(signalFd.Get(), &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                CallHandler(kControlStop, 0, nullptr);
            }
        }
        if (fds[2].revents & POLLIN) {
            ServeControlRequest(controlFd.Get());
        }
        if (fds[3].revents & POLLIN) {
            std::vector<std::pair<uint32_t, std::string>> events;
            {
                std::lock_guard<std::mutex> guard(Dispatcher().lock);
                // Unregistering closes the descriptor; only read it while it is still ours.
                if (Dispatcher().inotify.Get() == inotifyFd) {
                    // The events are read under the lock and delivered after it is released, for
                    // the same reason as in CallHandler.
                    events = Dispatcher().uevents ? ReadKernelDeviceEvents(inotifyFd, *Dispatcher().uevents)
                                                  : ReadDeviceEvents(inotifyFd);
                }
            }
            for (const auto& [type, name] : events) {
                DeviceInterfaceEvent data;
                data.classGuid = kStoragePortInterfaceClass;
                data.name = name;
                CallHandler(kControlDeviceEvent, type, &data);
            }
        }
    }
    // Reached after a poll failure as well, so Run always waits for serviceMain to return.
    serviceThread.join();

    {
        std::lock_guard<std::mutex> guard(Dispatcher().lock);
        Dispatcher().running = false;
        // After this RegisterControlHandler fails and late CallHandler calls return 0.
        Dispatcher().handler = nullptr;
    }
    UnregisterDeviceNotifications();
    // The socket file is removed only when this run opened the socket.
    if (controlFd.IsOpen()) {
        unlink(ControlSocketPath(serviceName).c_str());
    }
    return 0;
}

bool CServiceDispatcher::RegisterControlHandler(const ServiceControlHandler& handler) {
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    if (!Dispatcher().running) {
        return false;
    }
    Dispatcher().handler = handler;
    return true;
}

// The kernel backend fills the same slot with a uevent socket plus a CUeventDeviceEvents, which
// learns the nodes already present before it is installed; otherwise an inotify watch on the
// device root is installed and uevents is cleared so the dispatcher uses ReadDeviceEvents. Either
// way the earlier registration is replaced.
bool CServiceDispatcher::RegisterDeviceNotifications() {
    if (SelectedDeviceBackend() == DeviceBackend::kKernel) {
        CFd fd(OpenUeventSocket());
        if (!fd.IsOpen()) {
            return false;
        }
        auto uevents = std::make_unique<CUeventDeviceEvents>(SysfsRoot());
        uevents->LearnPresentNodes();
        std::lock_guard<std::mutex> guard(Dispatcher().lock);
        Dispatcher().inotify = std::move(fd);
        Dispatcher().uevents = std::move(uevents);
        return true;
    }
    CFd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd.IsOpen()) {
        return false;
    }
    std::string root = GetDeviceRoot();
    // The watch must succeed before anything replaces the earlier registration.
    if (inotify_add_watch(fd.Get(), root.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    Dispatcher().inotify = std::move(fd);
    Dispatcher().uevents.reset();
    return true;
}

void CServiceDispatcher::UnregisterDeviceNotifications() {
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    Dispatcher().inotify.Reset();
    Dispatcher().uevents.reset();
}

bool CServiceDispatcher::ReportStatus(uint32_t state) {
    // Stored before sending, so control answers show the state even when the manager cannot be
    // told; an unknown state is stored too but returns false.
    Dispatcher().state = state;
    switch (state) {
        case kServiceStartPending:
            return SendNotify("STATUS=start pending");
        case kServiceRunning:
            // READY=1 is what a Type=notify unit waits for before counting as started; STOPPING=1
            // marks the stop.
            return SendNotify("READY=1\nSTATUS=running");
        case kServiceStopPending:
            return SendNotify("STOPPING=1\nSTATUS=stop pending");
        case kServiceStopped:
            return SendNotify("STATUS=stopped");
        default:
            return false;
    }
}

// Returns 0 with state filled, or an errno value: ENAMETOOLONG for a path that does not fit,
// ETIMEDOUT with no answer in timeoutMs, EPROTO for an answer not starting with "STATE=".
int SendServiceControl(const std::string& serviceName, uint32_t code, uint32_t& state, int timeoutMs) {
    sockaddr_un address;
    socklen_t length;
    if (!FillUnixAddress(ControlSocketPath(serviceName), address, length)) {
        return ENAMETOOLONG;
    }
    CFd owned(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!owned.IsOpen()) {
        return errno;
    }
    int fd = owned.Get();
    // Autobind gives this end an abstract address the service can answer to.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    // Binding with only the family asks Linux to autobind an abstract name, which lets
    // ServeControlRequest send its answer back.
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t));
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));

    char request[16];
    int requestLength = snprintf(request, sizeof(request), "%u", code);
    int result = 0;
    if (sendto(fd, request, requestLength, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) < 0) {
        result = errno;
    } else {
        pollfd pfd{fd, POLLIN, 0};
        char answer[64] = {};
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            result = ETIMEDOUT;
        } else if (recv(fd, answer, sizeof(answer) - 1, 0) <= 0 || std::strncmp(answer, "STATE=", 6) != 0) {
            result = EPROTO;
        } else {
            // "STATE=4" gives 4.
            state = static_cast<uint32_t>(std::strtoul(answer + 6, nullptr, 10));
        }
    }
    return result;
}

std::string CServiceInstaller::UnitDirectory() {
    std::string directory = GetEnvironment("ZYM_UNIT_DIR", "/etc/systemd/system");
    // Ensures a trailing slash: "/tmp/units" becomes "/tmp/units/".
    if (directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string CServiceInstaller::UnitPath(const std::string& serviceName) {
    return UnitDirectory() + serviceName + ".service";
}

bool CServiceInstaller::IsInstalled(const std::string& serviceName) {
    struct stat info {};
    // Only a regular file counts; a directory of that name does not.
    return stat(UnitPath(serviceName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int CServiceInstaller::Install(const std::string& serviceName, const std::string& executablePath) {
    std::string path = UnitPath(serviceName);
    // "wx" creates exclusively, so an existing unit is never overwritten and EEXIST is returned.
    FILE* file = fopen(path.c_str(), "wx");
    if (file == nullptr) {
        return errno;
    }
    // The service started by the unit keeps the file layout of the process that installed it.
    std::string layout = GetEnvironment("ZYM_LAYOUT");
    std::string environment =
        layout.empty() ? std::string() : std::string("Environment=ZYM_LAYOUT=").append(layout).append("\n");
    // Started on demand (no WantedBy is enabled here); notify type so the service's own
    // status reports decide when it counts as running.
    fprintf(file,
            "[Unit]\n"
            "Description=%s\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "NotifyAccess=main\n"
            "%s"
            "ExecStart=%s\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=150\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n",
            serviceName.c_str(), environment.c_str(), executablePath.c_str());
    // A write error gives EIO, else a failing fclose gives its errno; any failure removes the
    // partly written file.
    int result = ferror(file) ? EIO : 0;
    if (fclose(file) != 0 && result == 0) {
        result = errno;
    }
    if (result != 0) {
        unlink(path.c_str());
    }
    return result;
}

int CServiceInstaller::Remove(const std::string& serviceName) {
    // Returns unlink's errno, such as ENOENT for a unit that is not installed.
    return unlink(UnitPath(serviceName).c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
