// Registry values: a small INI file in the state directory (FileLayout).
//
// A key path such as SYSTEM\CurrentControlSet\Services\X\Parameters is a section of the
// file "zymhttpsrv.registry"; its values are the section's keys. Double words are stored
// as unsigned decimal text.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class CRegistry {
public:
    // The file in directory (ending in a separator); by default the file layout's state directory.
    explicit CRegistry(const std::string& directory);
    CRegistry();

    // Reads a double word; false when the key or value does not exist (value unchanged).
    [[nodiscard]] bool QueryDword(const std::string& keyPath, const std::string& valueName,
                                  uint32_t& value) const;
    [[nodiscard]] bool SetDword(const std::string& keyPath, const std::string& valueName, uint32_t value);
    [[nodiscard]] bool SetString(const std::string& keyPath, const std::string& valueName,
                                 const std::string& value);
    // True when the key exists (it has at least one value).
    bool KeyExists(const std::string& keyPath) const;

    const std::string& FilePath() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace platform
