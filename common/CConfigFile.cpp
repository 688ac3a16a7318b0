/*
 * Holds the settings file in memory as a list of sections, each with ordered keys and the comments
 * read before them, all guarded by one recursive mutex. Each public call takes the lock, works
 * through a Locked helper, gathers reports in reports_, then releases the lock and calls
 * DeliverReports. A lookup first calls LoadLocked, which skips parsing while the file's stamp
 * matches loadedStamp_ and the file has settled. Otherwise it parses line by line through
 * ParseLine, ParseHeader and ParseKey with a ParseState. A write edits the lists through SetLocked
 * and replaces the whole file with Render's text, clearing loadedStamp_ so the next lookup reads
 * the file again.
 */
#include "CConfigFile.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "CStrUtil.h"
#include "FileOps.h"

namespace {

// Names and values read from the file are cut to 127 chars, text set by callers to 255.
constexpr size_t kFileTextCapacity = 128;
constexpr size_t kStoredTextMax = 255;

// fgets buffer: a longer physical line arrives in pieces that are parsed as lines of their own.
constexpr int kLineBufferSize = 1024;

// A file modified this recently may change again within the file system's timestamp
// granularity without its stamp changing, so it is read again on every lookup.
constexpr long long kSettledNs = 2'000'000'000LL;

// Returns an empty view when the text is all white space, so ParseLine's empty check also drops
// blank and space-only lines.
std::string_view SkipSpace(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// substr clamps to the text's length, so shorter text is kept whole: a 300-char value cut at 255
// keeps its first 255 chars, a 10-char one stays 10.
std::string Cut(std::string_view text, size_t max) {
    return std::string(text.substr(0, max));
}

// Turns an errno value into its message text for the reason shown in the lost-file report.
std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Longest name IsPlainFileName accepts: what a value read back from the file can hold.
constexpr size_t kFileNameMax = kFileTextCapacity - 1;

// Mode of a file the store creates, and the most a rewrite keeps: owner only, because the
// settings file holds the mail account's password. (A tray manager that runs as another user
// then reads no BindingIp or HTTPS from it and falls back to the loopback address and HTTP.)
constexpr unsigned kNewFileMode = 0600;

}  // namespace

CConfigFile::CConfigFile() = default;
CConfigFile::~CConfigFile() = default;

CConfigFile& CConfigFile::Instance() {
    static CConfigFile store;
    return store;
}

// With the same path the last good settings and fileLost_ are kept, so a failed reload still
// answers from them.
int CConfigFile::SetPath(const std::string& path) {
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!path.empty() && path != path_) {
            // Settings read from another file are no last good settings of this one.
            path_ = path;
            sections_.clear();
            fileLost_ = false;
        }
        // Clearing the stamp forces a full parse even when the path and the file are unchanged.
        loadedStamp_ = {};
        result = LoadLocked();
    }
    DeliverReports();
    return result;
}

void CConfigFile::SetReporter(Reporter reporter) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    reporter_ = std::move(reporter);
}

// Moves the queue out under the lock, so reports raised meanwhile on other threads wait for the
// next delivery. Reports gathered while no reporter is set are dropped here, not kept for a later
// one.
void CConfigFile::DeliverReports() {
    std::vector<Report> reports;
    Reporter reporter;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        reports.swap(reports_);
        reporter = reporter_;
    }
    if (reporter) {
        for (const Report& report : reports) {
            reporter(report.serious, report.text);
        }
    }
}

std::string CConfigFile::Path() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return path_;
}

// The cleared stamp makes the next lookup read the file into the emptied store. With fileLost_
// false, a read that then fails makes no report, because the store holds no section.
void CConfigFile::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sections_.clear();
    loadedStamp_ = {};
    fileLost_ = false;
}

// recentlyModified starts true, so a file that cannot be examined never counts as settled. With
// the newer of mtime and ctime 0.5 s ago, NowNs minus newest is 500,000,000, below 2,000,000,000,
// so the file is parsed again on every lookup until 2 s have passed.
CConfigFile::FileStamp CConfigFile::StampOf(const std::string& path, bool& recentlyModified, int& error) {
    FileStamp stamp;
    recentlyModified = true;
    error = 0;
    const fileops::FileStamp found = fileops::StampOf(path, error);
    if (!found.valid) {
        return stamp;
    }
    stamp.valid = true;
    stamp.regular = found.regular;
    stamp.device = found.device;
    stamp.inode = found.inode;
    stamp.size = found.size;
    stamp.modifiedNs = found.modifiedNs;
    stamp.changedNs = found.changedNs;
    long long newest = stamp.modifiedNs > stamp.changedNs ? stamp.modifiedNs : stamp.changedNs;
    recentlyModified = fileops::NowNs() - newest < kSettledNs;
    return stamp;
}

int CConfigFile::Load() {
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        result = LoadLocked();
    }
    DeliverReports();
    return result;
}

// Returns 1 also on the skipped parse. 0 means the current sections_ are the ones restored from
// before this call.
int CConfigFile::LoadLocked() {
    // Reading an unchanged file again into a store nobody changed gives the same store.
    bool recentlyModified = true;
    int error = 0;
    FileStamp stamp = StampOf(path_, recentlyModified, error);
    if (stamp.valid && !recentlyModified && stamp == loadedStamp_) {
        return 1;
    }
    // Cleared before reading, so any failure below leaves no stamp and the next lookup tries the
    // file again.
    loadedStamp_ = {};
    std::string reason;
    std::vector<Section> previous;
    // The parse fills an empty list. The old one is kept aside so a failure can put it back whole.
    previous.swap(sections_);
    if (!stamp.valid) {
        reason = ErrorText(error);
    } else if (!stamp.regular) {
        reason = "not a regular file";
    } else if (FILE* file = fopen(path_.c_str(), "re"); file == nullptr) {
        reason = ErrorText(errno);
    } else {
        ParseState state;
        char buffer[kLineBufferSize];
        while (fgets(buffer, sizeof(buffer), file) != nullptr) {
            ParseLine(buffer, state);
        }
        // A read error part way through throws away the partly parsed lines, not just the rest of
        // the file.
        if (ferror(file) != 0) {
            reason = ErrorText(errno);
        } else if (sections_.empty() && !previous.empty()) {
            // An emptied file is a lost file, not an order to forget every setting.
            reason = "it holds no section";
        }
        fclose(file);
    }
    // The lost-file report is made once per loss, and only when settings survive. With an empty
    // store nothing is reported and fileLost_ stays false.
    if (!reason.empty()) {
        sections_.swap(previous);
        if (!fileLost_ && !sections_.empty()) {
            fileLost_ = true;
            reports_.push_back({false, "The configuration file " + path_ + " cannot be read (" + reason +
                                           "); the settings read last stay in force."});
        }
        return 0;
    }
    // Pairs with the lost-file report: the first good read after a loss announces it once.
    if (fileLost_) {
        fileLost_ = false;
        reports_.push_back({false, "The configuration file " + path_ + " can be read again."});
    }
    // The stamp is recorded only after a good parse, so the skip in the check above never hides a
    // failed one.
    loadedStamp_ = stamp;
    return 1;
}

// Only one trailing newline is removed, so a CR from a CRLF line is left for ParseKey's token
// delimiters. For comment lines the text after the marker is queued with its leading space. Render
// writes every comment back with '#', whichever marker it had.
void CConfigFile::ParseLine(std::string_view line, ParseState& state) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    line = SkipSpace(line);
    if (line.empty()) {
        return;
    }
    switch (line.front()) {
        case '#':
        case '/':
        case ';':
            state.pending.push_back(Cut(line.substr(1), kStoredTextMax));
            break;
        case '[':
            ParseHeader(line, state);
            break;
        default:
            ParseKey(line, state);
            break;
    }
}

// "[Mail]" gives "Mail". A repeated header, in any letter case, reopens the existing section, so
// its later keys merge into it. Queued comments replace the section's comments only when there are
// any.
void CConfigFile::ParseHeader(std::string_view line, ParseState& state) {
    // The last char is dropped whatever it is: normally the closing bracket.
    std::string_view name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
    if (name.empty()) {
        return;
    }
    Section& section = FindOrAddSection(Cut(name, kFileTextCapacity - 1));
    if (!state.pending.empty()) {
        section.comments = std::move(state.pending);
        state.pending.clear();
    }
    state.current = &section;
}

// "Port = 25" gives nameEnd 4, name "Port", rest "= 25" and value "25". A bare "Flag" gives an
// empty value. The value stops at CR or LF and keeps trailing spaces. Key lines before the first
// header are dropped, their queued comments kept for the next item. A repeated key overwrites the
// earlier value.
void CConfigFile::ParseKey(std::string_view line, ParseState& state) {
    // A name over 127 chars is cut, but parsing goes on after its full length.
    const size_t nameEnd = line.find_first_of(" =");
    std::string name = CStrUtil::GetToken(line, " =", kFileTextCapacity);
    if (state.current == nullptr || name.empty()) {
        return;
    }
    std::string value;
    std::string_view rest =
        SkipSpace(nameEnd == std::string_view::npos ? std::string_view() : line.substr(nameEnd));
    if (!rest.empty()) {
        if (rest.front() != '=') {
            return;  // "name word": not a key line
        }
        value = CStrUtil::GetToken(rest.substr(1), "\r\n", kFileTextCapacity);
    }
    Key& key = FindOrAddKey(*state.current, name);
    key.value = std::move(value);
    if (key.value.empty()) {
        // An empty key takes no comments; they wait for the next item.
        key.comments.clear();
        return;
    }
    key.comments = std::move(state.pending);
    state.pending.clear();
}

// Reload and search run under one lock, so the answer comes from the file just read, or from the
// last good settings when that read failed.
bool CConfigFile::GetValue(std::string_view section, std::string_view key, std::string& value) {
    bool found = false;
    value.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        LoadLocked();
        if (Section* match = FindSection(section)) {
            if (Key* entry = FindKey(*match, key)) {
                value = entry->value;
                found = true;
            }
        }
    }
    DeliverReports();
    return found;
}

// Pairs are copies, so the result stays valid after the lock is released and later reloads replace
// the lists.
std::vector<std::pair<std::string, std::string>> CConfigFile::GetSection(std::string_view section) {
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        LoadLocked();
        if (Section* found = FindSection(section)) {
            for (const Key& key : found->keys) {
                pairs.emplace_back(key.name, key.value);
            }
        }
    }
    DeliverReports();
    return pairs;
}

// Writes cut to 255 chars, but the parser cuts file text to 127. A 200-char value is saved whole
// and reads back as its first 127 after the next reload. Any earlier comments on the key are
// replaced, not merged.
void CConfigFile::SetLocked(std::string_view section, std::string_view key, std::string_view value,
                            const char* comment) {
    Key& entry = FindOrAddKey(FindOrAddSection(Cut(section, kStoredTextMax)), Cut(key, kStoredTextMax));
    entry.value = Cut(value, kStoredTextMax);
    entry.comments.clear();
    if (comment != nullptr) {
        entry.comments.push_back(Cut(comment, kStoredTextMax));
    }
}

// A key present with an empty value returns "", not the fallback.
std::string CConfigFile::ValueOr(const SettingKey& key, std::string_view fallback) {
    std::string value;
    return GetValue(key, value) ? value : std::string(fallback);
}

// A missing key leaves value empty, so it reads as not YES.
bool CConfigFile::IsYes(const SettingKey& key) {
    std::string value;
    GetValue(key, value);
    return CStrUtil::EqualsNoCase(value, "YES");
}

// Past the empty-name check the result is always true, whether the save worked or not.
bool CConfigFile::SetValue(std::string_view section, std::string_view key, std::string_view value,
                           const char* comment) {
    if (section.empty() || key.empty()) {
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        loadedStamp_ = {};  // if the save fails, the next lookup shows what the file holds
        SetLocked(section, key, value, comment);
        std::string error;
        SaveLocked(error);  // a failure is reported by SaveLocked
    }
    DeliverReports();
    return true;
}

// The copy taken before the edits is put back only when the save fails. The stamp is cleared in
// both cases, so the next lookup reads whatever the file now holds.
bool CConfigFile::SetValues(const std::vector<Setting>& settings, std::string& error) {
    bool saved;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<Section> before = sections_;
        for (const Setting& setting : settings) {
            if (!setting.section.empty() && !setting.key.empty()) {
                SetLocked(setting.section, setting.key, setting.value, nullptr);
            }
        }
        saved = SaveLocked(error);
        if (!saved) {
            sections_.swap(before);
        }
        loadedStamp_ = {};
    }
    DeliverReports();
    return saved;
}

int CConfigFile::Save() {
    bool saved;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string error;
        saved = SaveLocked(error);
    }
    DeliverReports();
    return saved ? 1 : 0;
}

// Each section renders as its comments, one "#text" line each, then "[name]", then each key's
// comment lines and "name=value", then a blank line. A key with an empty value renders as "name=".
std::string CConfigFile::Render() const {
    std::string text;
    for (const Section& section : sections_) {
        for (const std::string& comment : section.comments) {
            text += "#" + comment + "\n";
        }
        text += "[" + section.name + "]\n";
        for (const Key& key : section.keys) {
            for (const std::string& comment : key.comments) {
                text += "#" + comment + "\n";
            }
            text += key.name + "=" + key.value + "\n";
        }
        text += "\n";
    }
    return text;
}

// error gets the full message, and the same text is queued as a serious report for DeliverReports.
bool CConfigFile::SaveLocked(std::string& error) {
    std::string failure;
    if (!fileops::ReplaceFileContent(path_, Render(), kNewFileMode, failure)) {
        error = "Failed to save the configuration file " + path_ + ", " + failure + ".";
        reports_.push_back({true, error});
        return false;
    }
    return true;
}

// The limit of 127 matches what ParseKey keeps of a value read back, so an accepted name survives
// a save and reload unchanged.
bool CConfigFile::IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > kFileNameMax || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// Returns the first match in list order. FindOrAddSection never adds a name that differs only in
// letter case, so there is at most one.
CConfigFile::Section* CConfigFile::FindSection(std::string_view name) {
    for (Section& section : sections_) {
        if (CStrUtil::EqualsNoCase(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

CConfigFile::Key* CConfigFile::FindKey(Section& section, std::string_view name) {
    for (Key& key : section.keys) {
        if (CStrUtil::EqualsNoCase(key.name, name)) {
            return &key;
        }
    }
    return nullptr;
}

// push_back may move the list, which invalidates Section pointers taken before. ParseHeader resets
// ParseState.current right after the call, which keeps it valid.
CConfigFile::Section& CConfigFile::FindOrAddSection(std::string_view name) {
    if (Section* found = FindSection(name)) {
        return *found;
    }
    sections_.push_back(Section{std::string(name), {}, {}});
    return sections_.back();
}

// push_back may move the section's keys, so Key references taken earlier from the same section
// must not be used after this call.
CConfigFile::Key& CConfigFile::FindOrAddKey(Section& section, std::string_view name) {
    if (Key* found = FindKey(section, name)) {
        return *found;
    }
    section.keys.push_back(Key{std::string(name), {}, {}});
    return section.keys.back();
}
