#include "ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

namespace {

// The fields of /proc/self/stat after the command name, which may hold blanks and
// parentheses of its own and so ends at the last ')'. proc(5) numbers them from 1; the
// first returned here is field 3 (state).
bool StatFields(std::vector<std::string>& fields) {
    std::ifstream file("/proc/self/stat");
    std::string text;
    if (!std::getline(file, text)) {
        return false;
    }
    size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(end + 1));
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    return fields.size() >= 22;
}

// The system's boot time (btime of /proc/stat), seconds since the epoch.
bool BootTime(double& seconds) {
    std::ifstream file("/proc/stat");
    std::string key;
    while (file >> key) {
        if (key == "btime") {
            return static_cast<bool>(file >> seconds);
        }
        file.ignore(1 << 20, '\n');
    }
    return false;
}

double OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return 0;
    }
    double count = 0;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(directory);
    return count - 1;  // the directory stream's own descriptor
}

}  // namespace

std::optional<ProcessStats> ReadProcessStats() {
    std::vector<std::string> fields;
    double boot = 0;
    if (!StatFields(fields) || !BootTime(boot)) {
        return std::nullopt;
    }
    // Fields 14 utime, 15 stime, 22 starttime (clock ticks), 23 vsize (bytes), 24 rss
    // (pages); fields[0] is field 3.
    auto field = [&](size_t number) { return std::stod(fields[number - 3]); };
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    ProcessStats stats;
    try {
        stats.cpuSeconds = (field(14) + field(15)) / ticks;
        stats.startTimeSeconds = boot + field(22) / ticks;
        stats.virtualBytes = field(23);
        stats.residentBytes = field(24) * static_cast<double>(sysconf(_SC_PAGESIZE));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    stats.openDescriptors = OpenDescriptors();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        stats.maxDescriptors = static_cast<double>(limit.rlim_cur);
    }
    return stats;
}

}  // namespace platform
