#include "DeviceRescan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "PlatformPaths.h"

namespace platform {

int cmdRescan(const char* machine) {
    if (machine != nullptr) {
        return 2;
    }
    const std::string hosts = GetEnvironment("ZYM_SYSFS_ROOT", "/sys") + "/class/scsi_host";
    DIR* directory = opendir(hosts.c_str());
    if (directory == nullptr) {
        return 2;
    }
    int result = 0;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string scan = hosts + "/" + entry->d_name + "/scan";
        int fd = open(scan.c_str(), O_WRONLY | O_CLOEXEC);
        static const char kAllTargets[] = "- - -\n";
        if (fd < 0 || write(fd, kAllTargets, sizeof(kAllTargets) - 1) != sizeof(kAllTargets) - 1) {
            result = 2;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    closedir(directory);
    return result;
}

}  // namespace platform
