// What the system knows about the running process, for the standard process metrics.
#pragma once

#include <optional>

namespace platform {

struct ProcessStats {
    double cpuSeconds = 0;     // user and system time
    double residentBytes = 0;  // resident set size
    double virtualBytes = 0;
    double startTimeSeconds = 0;  // since the Unix epoch
    double openDescriptors = 0;
    double maxDescriptors = 0;  // the soft limit
};

// Reads /proc/self; nothing when it cannot be read.
std::optional<ProcessStats> ReadProcessStats();

}  // namespace platform
