/*
 * Works out where the program and its files live: the executable path read from /proc, environment
 * variables with fallbacks, and the file layout that ZYM_LAYOUT names. The layout is resolved once
 * per process and reused by GetIpcDirectory and the settings paths. Directory results keep a
 * trailing separator so that names can be appended directly, and JoinPath and WithSeparator keep
 * that rule.
 */
#include "PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

std::string GetModulePath() {
    char path[PATH_MAX];
    // One byte is held back for the terminating zero, which readlink does not write.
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
    // Keeps the slash: /opt/app/bin/srv gives /opt/app/bin/.
    return module.substr(0, slash + 1);
}

std::string GetEnvironment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    return value;
}

namespace {

std::string WithSeparator(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// The tray manager runs as a desktop user: its own files go where that user keeps settings.
std::string UserSettingsDirectory() {
    std::string base = GetEnvironment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored; with HOME=/home/u this gives
    // /home/u/.config/zymhttpsrv/.
    if (base.empty() || base.front() != '/') {
        base = GetEnvironment("HOME", "/") + "/.config";
    }
    return WithSeparator(JoinPath(base, "zymhttpsrv"));
}

}  // namespace

bool ResolveFileLayout(const std::string& layoutName, const std::string& programDirectory,
                       FileLayout& layout) {
    if (layoutName.empty()) {
        const std::string directory = WithSeparator(programDirectory);
        layout = {directory, directory, directory, directory, directory, "/tmp/zym-ipc/"};
        return true;
    }
    if (layoutName == "fhs") {
        layout = {"/etc/zymhttpsrv/",       "/var/lib/zymhttpsrv/",  "/var/log/zymhttpsrv/",
                  "/usr/share/zymhttpsrv/", UserSettingsDirectory(), "/run/zymhttpsrv/"};
        return true;
    }
    return false;
}

bool GetFileLayout(FileLayout& layout) {
    struct Resolved {
        FileLayout layout;
        bool known = false;
    };
    // A local static is initialised only on the first call, and only once even when threads call
    // at the same time.
    static const Resolved resolved = [] {
        Resolved result;
        const std::string programDirectory = GetProgramDirectory();
        result.known = ResolveFileLayout(GetEnvironment("ZYM_LAYOUT"), programDirectory, result.layout);
        // An unknown ZYM_LAYOUT still yields the program-directory layout, but the stored false
        // lets every caller refuse it.
        if (!result.known) {
            (void)ResolveFileLayout("", programDirectory, result.layout);
        }
        return result;
    }();
    layout = resolved.layout;
    return resolved.known;
}

bool MakeDirectories(const std::string& directory, unsigned mode) {
    // The search starts at index 1 so a leading '/' yields no empty part; /var/lib/x creates /var,
    // then /var/lib, then the whole path, since substr with npos takes everything.
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        // A part that already exists is accepted; the final stat decides whether the path really
        // is a directory.
        if (!part.empty() && mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string GetIpcDirectory() {
    FileLayout layout;
    (void)GetFileLayout(layout);
    std::string directory = GetEnvironment("ZYM_IPC_DIR", layout.ipcDirectory);
    // Only the last component is created, and the chmod runs only when this call created it.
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
    // An empty directory yields the bare name.
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

bool SetCurrentDirectory(const std::string& directory) {
    return chdir(directory.c_str()) == 0;
}

}  // namespace platform
