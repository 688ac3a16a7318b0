// Process-wide INI store for the program's settings file. Every lookup reloads the file and
// every write rewrites it, so edits to the file take effect without a restart.
//
// The store holds the settings as last read from the file. A file that vanishes or cannot be
// read leaves those settings in force (and says so once through the reporter), and every
// save writes the whole store, so a lost file comes back complete with the next save. A save
// goes to a temporary file beside the settings file that then replaces it, so the file is
// always either the old or the new whole content.
//
// The store's files hold secrets (the mail account's password), so a save creates them for
// their owner only (0600) and never leaves a rewritten file readable by anyone else.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SettingsKeys.h"

class CConfigFile {
public:
    CConfigFile();
    ~CConfigFile();

    // The process-wide store.
    static CConfigFile& Instance();

    // Empty path keeps the old one. Returns Load().
    int SetPath(const std::string& path);

    // Receives one line of text (no line end) for each thing the administrator should hear
    // of: a failed save (serious), a settings file that vanished or cannot be read, and that
    // file readable again. Called without the store's lock held.
    using Reporter = std::function<void(bool serious, const std::string& text)>;
    void SetReporter(Reporter reporter);

    // Reads the file into the store, replacing what it held: 1 ok, 0 the file cannot be
    // read (missing, not a regular file, read error) or holds no section while the store holds
    // settings; the store then keeps the settings read last.
    int Load();

    // Reloads, then looks in the first section matching (case-insensitive) for the key.
    // value gets "" when not found.
    bool GetValue(std::string_view section, std::string_view key, std::string& value);
    bool GetValue(const SettingKey& key, std::string& value) {
        return GetValue(key.section, key.name, value);
    }
    // The key's value, or fallback when the key is missing.
    std::string ValueOr(const SettingKey& key, std::string_view fallback = {});
    // True when the value is "YES" in any letter case.
    bool IsYes(const SettingKey& key);

    // False when section or key is empty. Replaces the key's comments with comment (none when
    // nullptr) and saves; a failed save goes to the reporter only, the store keeps the value
    // until the next lookup reads the file again. Does not reload first.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value,
                  const char* comment = nullptr);
    bool SetValue(const SettingKey& key, std::string_view value) {
        return SetValue(key.section, key.name, value);
    }

    // Several keys set together and saved once. When the save fails, the store is put back as
    // it was, error describes the failure (it also goes to the reporter) and the result is false.
    // Entries with an empty section or key are skipped. Does not reload first.
    struct Setting {
        Setting(std::string_view section, std::string_view key, std::string_view value)
            : section(section), key(key), value(value) {}
        Setting(const SettingKey& key, std::string_view value) : Setting(key.section, key.name, value) {}
        std::string section;
        std::string key;
        std::string value;
    };
    bool SetValues(const std::vector<Setting>& settings, std::string& error);

    // Replaces the whole file with the store: 1 ok, 0 failed (reported; the file is unchanged).
    int Save();

    // True for a name that can only name a file in the directory it is appended to: not
    // empty, at most 127 characters, no '/' or '\\', not "." or "..", no control characters.
    static bool IsPlainFileName(std::string_view name);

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

    int LoadLocked();
    bool SaveLocked(std::string& error);
    std::string Render() const;
    void SetLocked(std::string_view section, std::string_view key, std::string_view value,
                   const char* comment);
    // Hands the reports gathered under the lock to the reporter; call without the lock.
    void DeliverReports();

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
        bool regular = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0, changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::string& path, bool& recentlyModified, int& error);
    FileStamp loadedStamp_;

    // Lookups reload into the shared lists, so every operation holds this; recursive because
    // the reporter may look up settings (the log level) from a store operation's thread.
    mutable std::recursive_mutex mutex_;
    std::string path_;
    std::vector<Section> sections_;
    bool fileLost_ = false;  // the file could not be read and the settings read last stay
    Reporter reporter_;
    struct Report {
        bool serious;
        std::string text;
    };
    std::vector<Report> reports_;
};
