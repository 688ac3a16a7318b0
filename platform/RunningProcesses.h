// Whether a program is running, by the name of its executable.
#pragma once

#include <string>

namespace platform {

// True when a running process's executable has exactly this file name, letter case
// ignored. The executable is read from <procRoot>/<pid>/exe; a process whose link may
// not be read (another user's, without privilege) is judged by its command name, which
// the kernel keeps to 15 characters.
bool IsProcessRunning(const std::string& name, const std::string& procRoot = "/proc");

}  // namespace platform
