/*
 * Builds the list of SCSI generic nodes from sysfs and answers lookups on it. Each entry under
 * class/scsi_generic yields a node only when the last component of its device link parses as
 * "H:C:T:L"; its type and vendor files and the first name in its block directory are then read.
 * The list is sorted by address, so FindScsiGenericNode can match an address and FindPhysicalDrive
 * can count qualifying disks in a stable order. Every text it reads must be plain decimal digits
 * to count as a number.
 */
#include "ScsiGenericNodes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "PlatformPaths.h"

namespace platform {

namespace {

// Peripheral types that Windows numbers as physical drives: disks, and the simplified
// direct-access devices; a CD drive has a block device too but is no physical drive.
constexpr int kDiskType = 0x00;
constexpr int kSimplifiedDiskType = 0x0E;

bool ParseNumber(const std::string& text, int& value) {
    // At most 9 digits keeps std::stoi inside int (999999999 fits), so it never throws; "", "-1"
    // and "+1" are refused.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stoi(text);
    return true;
}

// A missing or unreadable file gives "" because getline fails on the stream. Trailing blanks and
// line ends are cut, so "ATA     \n" becomes "ATA".
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// Skips every name starting with '.', which covers "." and "..". Sorting makes repeated listings
// agree. A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string LinkTargetName(const std::string& link) {
    char target[4096];
    // readlink does not terminate the text, so the string is built from the returned length.
    // Failure or an empty target gives "", which ParseScsiAddress then refuses.
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) {
        return "";
    }
    std::string text(target, static_cast<size_t>(length));
    size_t slash = text.find_last_of('/');
    // Only the last component matters: a target of "../../../0:0:1:127" yields "0:0:1:127".
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// The first three fields end at the next colon and the last runs to the end of the text. "2:0:3:1"
// fills 2, 0, 3, 1; "0:0:1:127:5" fails because "127:5" is not all digits. On failure the fields
// already parsed stay written.
bool ParseScsiAddress(const std::string& text, ScsiAddress& address) {
    int* fields[4] = {&address.host, &address.channel, &address.target, &address.lun};
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        size_t colon = i < 3 ? text.find(':', from) : text.size();
        if (colon == std::string::npos || !ParseNumber(text.substr(from, colon - from), *fields[i])) {
            return false;
        }
        from = colon + 1;
    }
    return true;
}

std::string ScsiAddressText(const ScsiAddress& address) {
    char text[64];
    std::snprintf(text, sizeof(text), "%d:%d:%d:%d", address.host, address.channel, address.target,
                  address.lun);
    return text;
}

std::string SysfsRoot() {
    return GetEnvironment("ZYM_SYSFS_ROOT", "/sys");
}

std::vector<ScsiGenericNode> ListScsiGenericNodes(const std::string& sysfsRoot) {
    std::vector<ScsiGenericNode> nodes;
    const std::string classDirectory = sysfsRoot + "/class/scsi_generic/";
    for (const std::string& name : Entries(classDirectory)) {
        const std::string device = classDirectory + name + "/device";
        ScsiGenericNode node;
        node.name = name;
        // Entries whose device link is unreadable or names no address are dropped here.
        if (!ParseScsiAddress(LinkTargetName(device), node.address)) {
            continue;
        }
        int type = -1;
        // An unreadable type becomes -1, so FindPhysicalDrive never counts that node as a disk.
        node.peripheralType = ParseNumber(FirstLine(device + "/type"), type) ? type : -1;
        node.vendor = FirstLine(device + "/vendor");
        std::vector<std::string> blocks = Entries(device + "/block");
        // With several block names, the alphabetically first is kept.
        if (!blocks.empty()) {
            node.blockName = blocks.front();
        }
        nodes.push_back(std::move(node));
    }
    // The defaulted <=> compares host, channel, target, then LUN as numbers, so 0:0:2:0 sorts
    // before 0:0:10:0.
    std::sort(nodes.begin(), nodes.end(),
              [](const ScsiGenericNode& a, const ScsiGenericNode& b) { return a.address < b.address; });
    return nodes;
}

std::optional<ScsiGenericNode> FindScsiGenericNode(const std::vector<ScsiGenericNode>& nodes,
                                                   const ScsiAddress& address) {
    auto found = std::find_if(nodes.begin(), nodes.end(),
                              [&](const ScsiGenericNode& node) { return node.address == address; });
    return found != nodes.end() ? std::optional<ScsiGenericNode>(*found) : std::nullopt;
}

std::optional<ScsiGenericNode> FindPhysicalDrive(const std::vector<ScsiGenericNode>& nodes, int drive) {
    int index = 0;
    for (const ScsiGenericNode& node : nodes) {
        bool disk = node.peripheralType == kDiskType || node.peripheralType == kSimplifiedDiskType;
        // index advances only for disks with a block device, and it is compared before it is
        // incremented, so drive 0 is the first such node. A negative or too large drive gives
        // nullopt.
        if (disk && !node.blockName.empty() && index++ == drive) {
            return node;
        }
    }
    return std::nullopt;
}

}  // namespace platform
