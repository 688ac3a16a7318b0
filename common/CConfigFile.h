// Process-wide INI store for the program's settings file. Every lookup reloads the file and
// every write rewrites it, so edits to the file take effect without a restart.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CConfigFile {
public:
    CConfigFile();
    ~CConfigFile();

    // The process-wide store.
    static CConfigFile& Instance();

    // Empty path keeps the old one. Returns Load().
    int SetPath(const std::string& path);

    // Merges the file into the store: 1 ok, 0 cannot open (the store is then cleared).
    int Load();

    // Reloads, then looks in the first section matching (case-insensitive) for the key.
    // value gets "" when not found.
    bool GetValue(std::string_view section, std::string_view key, std::string& value);

    // False when section or key is empty. Replaces the key's comments with comment (none when
    // nullptr) and saves; a failed save is not reported. Does not reload first.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value,
                  const char* comment = nullptr);

    // Rewrites the whole file from the store: 1 ok, 0 cannot create.
    int Save();

    void Clear();

    // Reloads, then returns the key/value pairs of the first matching section, in store order
    // (empty when absent).
    std::vector<std::pair<std::string, std::string>> GetSection(std::string_view section);

    std::string Path() const;

private:
    struct Key {
        std::string name;
        std::string value;
        std::vector<std::string> comments;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
        std::vector<std::string> comments;
    };

    Section* FindSection(std::string_view name);
    static Key* FindKey(Section& section, std::string_view name);
    Section& FindOrAddSection(std::string_view name);
    static Key& FindOrAddKey(Section& section, std::string_view name);

    // Per-load parser state: the section keys attach to and comments waiting for an owner.
    struct ParseState {
        Section* current = nullptr;  // stays valid: only headers add sections, and they reset it
        std::vector<std::string> pending;
    };
    void ParseLine(std::string_view line, ParseState& state);
    void ParseHeader(std::string_view line, ParseState& state);
    void ParseKey(std::string_view line, ParseState& state);

    // What the file looked like when it was last merged; a lookup skips the reload while
    // it still looks the same and nothing was changed in memory since.
    struct FileStamp {
        bool valid = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0, changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::string& path, bool& recentlyModified);
    FileStamp loadedStamp_;

    // Lookups reload into the shared lists, so every operation holds this; recursive because
    // GetValue and friends call Load.
    mutable std::recursive_mutex mutex_;
    std::string path_;
    std::vector<Section> sections_;
};
