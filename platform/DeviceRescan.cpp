/*
 * Asks the kernel to rescan by writing wildcard channel, target and LUN to each SCSI host's scan
 * file under the sysfs root. Every host is tried even after one fails. Only the first failure's
 * reason is kept, and the result becomes 2.
 */
#include "DeviceRescan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "PlatformPaths.h"

namespace platform {

namespace {

// Builds "action path: system message", and adds a hint about who may write the scan files when
// the error is EACCES or EPERM.
std::string Failure(const char* action, const std::string& path, int error) {
    std::string text = action;
    text.append(" ").append(path).append(": ").append(
        std::error_code(error, std::generic_category()).message());
    if (error == EACCES || error == EPERM) {
        // The kernel makes the scan files root's alone (mode 0200).
        text.append(
            " (only root, or a user the administrator lets write the hosts' scan files, may ask for a "
            "rescan)");
    }
    return text;
}

}  // namespace

int RescanLocalHosts(std::string& failure) {
    failure.clear();
    const std::string hosts = GetEnvironment("ZYM_SYSFS_ROOT", "/sys") + "/class/scsi_host";
    DIR* directory = opendir(hosts.c_str());
    if (directory == nullptr) {
        failure = Failure("cannot list", hosts, errno);
        // When the hosts cannot even be listed, nothing is written and the directory's error is
        // reported.
        return 2;
    }
    int result = 0;
    while (dirent* entry = readdir(directory)) {
        // Skips . and .. and any other entry whose name starts with a dot.
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string scan = hosts + "/" + entry->d_name + "/scan";
        int fd = open(scan.c_str(), O_WRONLY | O_CLOEXEC);
        // sizeof counts the terminating NUL, so the minus one below writes exactly six bytes.
        static const char kAllTargets[] = "- - -\n";
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            const ssize_t written = write(fd, kAllTargets, sizeof(kAllTargets) - 1);
            // A failed write keeps its errno; a partial write is reported as EIO.
            error = written < 0 ? errno : written != sizeof(kAllTargets) - 1 ? EIO : 0;
            close(fd);
        }
        if (error != 0) {
            // Later failures keep the first reason and only hold the result at 2.
            if (result == 0) {
                failure = Failure("cannot write", scan, error);
            }
            result = 2;
        }
    }
    closedir(directory);
    return result;
}

int cmdRescan(const char* machine) {
    // Only the local machine can be rescanned; any machine name fails without touching sysfs.
    if (machine != nullptr) {
        return 2;
    }
    std::string failure;
    // The reason is dropped here; callers that want it call RescanLocalHosts directly.
    return RescanLocalHosts(failure);
}

}  // namespace platform
