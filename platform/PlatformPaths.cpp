#include "PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace platform {

std::string GetModulePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return "";
    }
    path[length] = '\0';
    return path;
}

std::string GetProgramDirectory() {
    std::string module = GetModulePath();
    size_t slash = module.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return module.substr(0, slash + 1);
}

std::string GetEnvironment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    return value;
}

std::string GetIpcDirectory() {
    std::string directory = GetEnvironment("ZYM_IPC_DIR", "/tmp/zym-ipc");
    if (mkdir(directory.c_str(), 01777) == 0) {
        // mkdir applies the umask; the directory must stay open to every user.
        chmod(directory.c_str(), 01777);
    }
    if (directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string GetDeviceRoot() {
    std::string directory = GetEnvironment("ZYM_DEVICE_ROOT", "/run/zym/devices");
    if (directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

bool SetCurrentDirectory(const std::string& directory) {
    return chdir(directory.c_str()) == 0;
}

}  // namespace platform
