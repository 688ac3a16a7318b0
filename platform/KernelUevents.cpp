/*
 * Turns kernel uevent datagrams into device arrival and removal events carrying interface names.
 * ParseUevent splits a datagram into its action, device path, subsystem and node name.
 * CUeventDeviceEvents keeps only the watched subsystems and names each node from its subsystem and
 * node name, tagged when a vendor file up its sysfs path matches the maker. It remembers that name
 * until the node's removal. LearnPresentNodes fills this memory from the sysfs class directories
 * at start, and OpenUeventSocket opens the non-blocking netlink socket the datagrams are read
 * from.
 */
#include "KernelUevents.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ServiceHost.h"

namespace platform {

namespace {

constexpr const char* kWatchedSubsystems[] = {"scsi_generic", "nvme", "tty"};
constexpr const char* kMakerPciVendor = "0x1d5a";
// Multicast group 1 carries the kernel's own uevents rather than udev's rebroadcasts.
constexpr unsigned kKernelUeventGroup = 1;

std::string Trimmed(std::string text) {
    // Only trailing spaces and newlines are stripped; sysfs attribute files end in a newline.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // A missing or unreadable file gives an empty line, which OfOurMaker takes as "no vendor at
    // this level".
    std::getline(file, line);
    return Trimmed(line);
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Watched(const std::string& subsystem) {
    return std::any_of(std::begin(kWatchedSubsystems), std::end(kWatchedSubsystems),
                       [&](const char* name) { return subsystem == name; });
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // Empty when the path does not resolve, which LearnPresentNodes treats as nothing to learn.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

bool ParseUevent(const uint8_t* data, size_t length, Uevent& event) {
    event = Uevent();
    if (data == nullptr || length == 0) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The header is the first NUL-ended string; strnlen stops at length when the datagram holds no
    // NUL.
    size_t headerLength = strnlen(text, length);
    const std::string header(text, headerLength);
    size_t at = header.find('@');
    // The header needs a non-empty action before "@". Headers starting with "libudev" are rejected
    // outright.
    if (at == std::string::npos || at == 0 || header.compare(0, 7, "libudev") == 0) {
        return false;
    }
    event.action = header.substr(0, at);
    event.devPath = header.substr(at + 1);
    // Fields start after the header's NUL. Each step skips a field and its NUL, so the loop ends
    // even when the last field lacks one.
    for (size_t offset = headerLength + 1; offset < length;) {
        size_t fieldLength = strnlen(text + offset, length - offset);
        const std::string field(text + offset, fieldLength);
        offset += fieldLength + 1;
        size_t equals = field.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = field.substr(0, equals);
        const std::string value = field.substr(equals + 1);
        if (key == "ACTION") {
            event.action = value;
        } else if (key == "DEVPATH") {
            event.devPath = value;
        } else if (key == "SUBSYSTEM") {
            event.subsystem = value;
        } else if (key == "DEVNAME") {
            // Nodes in subfolders of /dev keep their folder ("bus/usb/001/002").
            event.devName = value.compare(0, 5, "/dev/") == 0 ? value.substr(5) : value;
        }
    }
    // Events without a device path or subsystem are dropped. devName may stay empty, and EventOf
    // then ignores the event.
    return !event.devPath.empty() && !event.subsystem.empty();
}

bool CUeventDeviceEvents::OfOurMaker(const std::string& devPath) const {
    // Up from the node to the first device that names a vendor: a PCI function gives its
    // vendor id, a SCSI device its INQUIRY vendor identification.
    const std::string top = m_sysfsRoot + "/devices";
    // The walk goes up one directory at a time, stops at the first vendor file it finds, so the
    // nearest device that names a vendor decides, and never climbs above the devices directory.
    for (std::string directory = m_sysfsRoot + devPath; directory.size() > top.size();) {
        std::string vendor = FirstLine(directory + "/vendor");
        if (!vendor.empty()) {
            // PCI ids are compared case-insensitively; the SCSI vendor string is compared exactly,
            // after its trailing spaces are trimmed.
            return Lowered(vendor) == kMakerPciVendor || vendor == kMakerScsiVendor;
        }
        size_t slash = directory.find_last_of('/');
        if (slash == std::string::npos) {
            break;
        }
        directory.resize(slash);
    }
    return false;
}

std::string CUeventDeviceEvents::InterfaceName(const std::string& subsystem, const std::string& devName,
                                               const std::string& devPath) const {
    std::string name = subsystem;
    name.append("#").append(devName);
    if (OfOurMaker(devPath)) {
        name.append("&VEN_1D5A");
    }
    return name;
}

void CUeventDeviceEvents::LearnPresentNodes() {
    const std::string root = RealPath(m_sysfsRoot);
    // Only scsi_generic and nvme are learned here; a tty node present at start is removed under
    // its untagged name.
    for (const char* subsystem : {"scsi_generic", "nvme"}) {
        const std::string classDirectory = m_sysfsRoot + "/class/" + subsystem;
        DIR* directory = opendir(classDirectory.c_str());
        if (directory == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::string resolved = RealPath(classDirectory + "/" + entry->d_name);
            // Class entries are symlinks into the devices tree. Resolving both the entry and the
            // root, then stripping the root, gives the same devPath form a uevent carries.
            if (root.empty() || resolved.compare(0, root.size(), root) != 0) {
                continue;
            }
            std::string devPath = resolved.substr(root.size());
            m_names[std::string(subsystem) + "/" + entry->d_name] =
                InterfaceName(subsystem, entry->d_name, devPath);
        }
        closedir(directory);
    }
}

std::optional<std::pair<uint32_t, std::string>> CUeventDeviceEvents::EventOf(const Uevent& event) {
    if (!Watched(event.subsystem) || event.devName.empty()) {
        return std::nullopt;
    }
    const std::string key = event.subsystem + "/" + event.devName;
    if (event.action == "add") {
        std::string name = InterfaceName(event.subsystem, event.devName, event.devPath);
        // An add for a known key overwrites the stored name, so a re-added node is named afresh.
        m_names[key] = name;
        return std::make_pair(kDeviceArrival, name);
    }
    if (event.action == "remove") {
        auto known = m_names.find(key);
        // An unknown node is removed under its untagged name, since its sysfs path can no longer
        // be read.
        std::string name = known != m_names.end() ? known->second : event.subsystem + "#" + event.devName;
        if (known != m_names.end()) {
            m_names.erase(known);
        }
        return std::make_pair(kDeviceRemoveComplete, name);
    }
    return std::nullopt;
}

int OpenUeventSocket() {
    // SOCK_DGRAM gives one uevent per receive, and SOCK_NONBLOCK lets the reader poll the socket.
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelUeventGroup;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
