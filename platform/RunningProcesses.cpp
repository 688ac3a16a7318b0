/*
 * Decides whether a process with a given name is running by scanning the numeric entries of a proc
 * directory. It matches the file name of each executable link without regard to case. When that
 * link cannot be read, it falls back to the command name, which the kernel truncates.
 */
#include "RunningProcesses.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <memory>

#include "CStrUtil.h"

namespace platform {

namespace {

// The kernel keeps command names to 15 characters, so the fallback compares only that prefix of
// the wanted name.
constexpr size_t kCommandNameLength = 15;

bool IsPidName(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) {
            return false;
        }
    }
    return true;
}

// File name of the process's executable; false when the link cannot be read.
bool ExecutableName(const std::string& processDir, std::string& name) {
    char target[PATH_MAX];
    ssize_t length = readlink((processDir + "/exe").c_str(), target, sizeof(target) - 1);
    if (length <= 0) {
        return false;
    }
    std::string path(target, static_cast<size_t>(length));
    // A replaced or removed executable still runs under its old name.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        // /usr/bin/srv (deleted) becomes /usr/bin/srv, so the name srv still matches.
        path.resize(path.size() - deleted.size());
    }
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

bool CommandName(const std::string& processDir, std::string& name) {
    std::ifstream file(processDir + "/comm");
    return static_cast<bool>(std::getline(file, name));
}

}  // namespace

bool IsProcessRunning(const std::string& name, const std::string& procRoot) {
    // closedir runs on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procRoot.c_str()), closedir);
    if (!dir) {
        return false;
    }
    // A 20-character name is compared by its first 15 characters.
    const std::string shortName = name.substr(0, kCommandNameLength);
    while (dirent* entry = readdir(dir.get())) {
        // Entries that are not all digits, such as self, are not processes.
        if (!IsPidName(entry->d_name)) {
            continue;
        }
        const std::string processDir = procRoot + "/" + entry->d_name;
        std::string found;
        if (ExecutableName(processDir, found)) {
            if (CStrUtil::EqualsNoCase(found, name)) {
                return true;
            }
        } else if (CommandName(processDir, found) && CStrUtil::EqualsNoCase(found, shortName)) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
