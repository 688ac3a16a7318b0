/*
 * Stores registry-style values as text in an INI file through CConfigFile. Each call makes its own
 * CConfigFile on m_path under one process-wide mutex, and double words are stored as their decimal
 * text.
 */
#include "Registry.h"

#include <cstdlib>
#include <mutex>

#include "CConfigFile.h"
#include "PlatformPaths.h"

namespace platform {

namespace {
// Several registry objects may share the file; one lock keeps their rewrites whole.
std::mutex& RegistryLock() {
    // A function-local static is built on first use, so it exists before any CRegistry locks it;
    // it orders the threads of this process only.
    static std::mutex lock;
    return lock;
}
}  // namespace

CRegistry::CRegistry(const std::string& directory) : m_path(directory + "zymhttpsrv.registry") {}

namespace {
std::string StateDirectory() {
    FileLayout layout;
    (void)GetFileLayout(layout);
    return layout.stateDirectory;
}
}  // namespace

CRegistry::CRegistry() : CRegistry(StateDirectory()) {}

bool CRegistry::QueryDword(const std::string& keyPath, const std::string& valueName, uint32_t& value) const {
    std::lock_guard<std::mutex> guard(RegistryLock());
    CConfigFile file;
    file.SetPath(m_path);
    std::string text;
    if (!file.GetValue(keyPath, valueName, text)) {
        return false;
    }
    // Text without digits reads as 0, and the cast keeps only the low 32 bits of a larger number.
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool CRegistry::SetDword(const std::string& keyPath, const std::string& valueName, uint32_t value) {
    // 42 is stored as the text 42, which QueryDword parses back.
    return SetString(keyPath, valueName, std::to_string(value));
}

bool CRegistry::SetString(const std::string& keyPath, const std::string& valueName,
                          const std::string& value) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    CConfigFile file;
    file.SetPath(m_path);
    if (!file.SetValue(keyPath, valueName, value)) {
        return false;
    }
    // SetValue does not report a failed save; read back to find out.
    std::string stored;
    return file.GetValue(keyPath, valueName, stored) && stored == value;
}

bool CRegistry::KeyExists(const std::string& keyPath) const {
    std::lock_guard<std::mutex> guard(RegistryLock());
    CConfigFile file;
    file.SetPath(m_path);
    // A section without values counts as missing.
    return !file.GetSection(keyPath).empty();
}

}  // namespace platform
