#include "CConfigFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "CStrUtil.h"

namespace {

// Names and values read from the file are cut to 127 chars, text set by callers to 255.
constexpr size_t kFileTextCapacity = 128;
constexpr size_t kStoredTextMax = 255;

// fgets buffer: a longer physical line arrives in pieces that are parsed as lines of their own.
constexpr int kLineBufferSize = 1024;

// A file modified this recently may change again within the file system's timestamp
// granularity without its stamp changing, so it is read again on every lookup.
constexpr long long kSettledNs = 2'000'000'000LL;

long long Nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

std::string_view SkipSpace(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string Cut(std::string_view text, size_t max) {
    return std::string(text.substr(0, max));
}

}  // namespace

CConfigFile::CConfigFile() = default;
CConfigFile::~CConfigFile() = default;

CConfigFile& CConfigFile::Instance() {
    static CConfigFile store;
    return store;
}

int CConfigFile::SetPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!path.empty()) {
        path_ = path;
    }
    loadedStamp_ = {};
    return Load();
}

std::string CConfigFile::Path() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return path_;
}

void CConfigFile::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sections_.clear();
    loadedStamp_ = {};
}

CConfigFile::FileStamp CConfigFile::StampOf(const std::string& path, bool& recentlyModified) {
    FileStamp stamp;
    struct stat status {};
    recentlyModified = true;
    if (stat(path.c_str(), &status) != 0) {
        return stamp;
    }
    stamp.valid = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = static_cast<unsigned long long>(status.st_size);
    stamp.modifiedNs = Nanoseconds(status.st_mtim);
    stamp.changedNs = Nanoseconds(status.st_ctim);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long newest = stamp.modifiedNs > stamp.changedNs ? stamp.modifiedNs : stamp.changedNs;
    recentlyModified = Nanoseconds(now) - newest < kSettledNs;
    return stamp;
}

int CConfigFile::Load() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Merging an unchanged file again into a store nobody changed gives the same store.
    bool recentlyModified = true;
    FileStamp stamp = StampOf(path_, recentlyModified);
    if (stamp.valid && !recentlyModified && stamp == loadedStamp_) {
        return 1;
    }
    loadedStamp_ = {};
    FILE* file = fopen(path_.c_str(), "r");
    if (file == nullptr) {
        sections_.clear();
        return 0;
    }
    ParseState state;
    char buffer[kLineBufferSize];
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
        ParseLine(buffer, state);
    }
    fclose(file);
    loadedStamp_ = stamp;
    return 1;
}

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

bool CConfigFile::GetValue(std::string_view section, std::string_view key, std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Load();
    value.clear();
    Section* found = FindSection(section);
    if (found == nullptr) {
        return false;
    }
    Key* entry = FindKey(*found, key);
    if (entry == nullptr) {
        return false;
    }
    value = entry->value;
    return true;
}

std::vector<std::pair<std::string, std::string>> CConfigFile::GetSection(std::string_view section) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Load();
    std::vector<std::pair<std::string, std::string>> pairs;
    if (Section* found = FindSection(section)) {
        for (const Key& key : found->keys) {
            pairs.emplace_back(key.name, key.value);
        }
    }
    return pairs;
}

bool CConfigFile::SetValue(std::string_view section, std::string_view key, std::string_view value,
                           const char* comment) {
    if (section.empty() || key.empty()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    loadedStamp_ = {};  // if the save fails, the next lookup shows what the file holds
    Key& entry = FindOrAddKey(FindOrAddSection(Cut(section, kStoredTextMax)), Cut(key, kStoredTextMax));
    entry.value = Cut(value, kStoredTextMax);
    entry.comments.clear();
    if (comment != nullptr) {
        entry.comments.push_back(Cut(comment, kStoredTextMax));
    }
    Save();  // a lost write is not reported; the next lookup shows what the file holds
    return true;
}

int CConfigFile::Save() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FILE* file = fopen(path_.c_str(), "w");
    if (file == nullptr) {
        return 0;
    }
    for (const Section& section : sections_) {
        for (const std::string& comment : section.comments) {
            fprintf(file, "#%s\n", comment.c_str());
        }
        fprintf(file, "[%s]\n", section.name.c_str());
        for (const Key& key : section.keys) {
            for (const std::string& comment : key.comments) {
                fprintf(file, "#%s\n", comment.c_str());
            }
            fprintf(file, "%s=%s\n", key.name.c_str(), key.value.c_str());
        }
        fputs("\n", file);
    }
    const bool failed = ferror(file) != 0;
    return (fclose(file) == 0 && !failed) ? 1 : 0;
}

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

CConfigFile::Section& CConfigFile::FindOrAddSection(std::string_view name) {
    if (Section* found = FindSection(name)) {
        return *found;
    }
    sections_.push_back(Section{std::string(name), {}, {}});
    return sections_.back();
}

CConfigFile::Key& CConfigFile::FindOrAddKey(Section& section, std::string_view name) {
    if (Key* found = FindKey(section, name)) {
        return *found;
    }
    section.keys.push_back(Key{std::string(name), {}, {}});
    return section.keys.back();
}
