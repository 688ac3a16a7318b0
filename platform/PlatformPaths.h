// Where the program and its shared runtime files live on this system.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable ("" when it cannot be read).
std::string GetModulePath();

// Directory part of the module path, with its trailing separator.
std::string GetProgramDirectory();

// Value of an environment variable, or fallback when unset or empty.
std::string GetEnvironment(const char* name, const std::string& fallback = "");

// Directory shared by every process of the system for sockets that stand in for named
// objects (service control, message pipe). ZYM_IPC_DIR overrides it. Created on demand
// with mode 01777 so a desktop user and the service can both use it.
std::string GetIpcDirectory();

// Directory that holds one entry per controller device (ZYM_DEVICE_ROOT overrides it).
std::string GetDeviceRoot();

// Joins a directory that ends with a separator and a name.
std::string JoinPath(const std::string& directory, const std::string& name);

// Makes the directory the process's current directory; false on failure.
[[nodiscard]] bool SetCurrentDirectory(const std::string& directory);

}  // namespace platform
