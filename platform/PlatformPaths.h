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

// Where each kind of file of the programs lives; every directory ends with a separator.
struct FileLayout {
    std::string configDirectory;  // the service's settings file
    std::string stateDirectory;   // registry file, TLS key and certificate, site password, support reports
    std::string logDirectory;     // error log, event log, debug file
    std::string dataDirectory;    // read-only files that come with the programs (the tray icon)
    std::string userDirectory;    // the tray manager's own settings and message log
    std::string ipcDirectory;     // default of the IPC directory (ZYM_IPC_DIR overrides it)
};

// The layouts ZYM_LAYOUT names. Empty: every file in the program directory, as a build tree
// or a hand-installed copy keeps them. "fhs": the places of a packaged installation,
// /etc/zymhttpsrv/, /var/lib/zymhttpsrv/, /var/log/zymhttpsrv/, /usr/share/zymhttpsrv/,
// the user's $XDG_CONFIG_HOME/zymhttpsrv/ (~/.config/zymhttpsrv/) and /run/zymhttpsrv/.
// False for any other name, with layout untouched.
[[nodiscard]] bool ResolveFileLayout(const std::string& layoutName, const std::string& programDirectory,
                                     FileLayout& layout);

// The layout ZYM_LAYOUT selects for this process, resolved once. False when ZYM_LAYOUT names no
// layout: the programs refuse to start rather than scatter their files somewhere unexpected;
// layout is then the program directory's.
[[nodiscard]] bool GetFileLayout(FileLayout& layout);

// Creates directory and its missing parents with mode (before the umask); true when it exists.
bool MakeDirectories(const std::string& directory, unsigned mode);

// Directory shared by every process of the system for sockets that stand in for named
// objects (service control, message pipe): ZYM_IPC_DIR, else the file layout's. Created on
// demand with mode 01777 so a desktop user and the service can both use it.
std::string GetIpcDirectory();

// Directory that holds one entry per controller device (ZYM_DEVICE_ROOT overrides it).
std::string GetDeviceRoot();

// Joins a directory that ends with a separator and a name.
std::string JoinPath(const std::string& directory, const std::string& name);

// Makes the directory the process's current directory; false on failure.
[[nodiscard]] bool SetCurrentDirectory(const std::string& directory);

}  // namespace platform
