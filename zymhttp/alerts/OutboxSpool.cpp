/*
 * Keeps each outbox entry as one file named by its number, and reads the folder back at start.
 * FormatSpoolFile writes a version line, key=value header lines, an empty line and the body;
 * ParseSpoolFile reverses this and rejects anything that does not match exactly, giving the reason
 * in error. ReadAll lists the folder, parses each numbered file, sets aside the ones that fail and
 * returns the rest in number order. Write and Remove handle one entry each.
 */
#include "OutboxSpool.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "FileOps.h"

namespace {

constexpr const char* kFormatLine = "zym-outbox 1";
constexpr const char* kSuffix = ".mail";
constexpr size_t kNumberDigits = 16;
// Larger files are no spool files of ours (a mail is a few KiB at most).
constexpr std::uintmax_t kLargestFile = 1 << 20;

std::string OneLine(std::string text) {
    // Header values must stay on one line, and recipient fields are split by tabs, so CR, LF and
    // tab become spaces; a reason "timeout\r\nretry" is stored as "timeout  retry".
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

bool ParseNumber(const std::string& text, int64_t& value) {
    // Digits only, with no sign and at most 19 of them; an empty text fails.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    value = result;
    return true;
}

std::optional<OutboxState> StateOfName(const std::string& name) {
    // Names come from OutboxStateName, so writing and reading cannot spell a state differently.
    for (OutboxState state : {OutboxState::kWaiting, OutboxState::kFailed, OutboxState::kExpired}) {
        if (name == OutboxStateName(state)) {
            return state;
        }
    }
    return std::nullopt;
}

}  // namespace

const char* OutboxStateName(OutboxState state) {
    switch (state) {
        case OutboxState::kWaiting:
            return "waiting";
        case OutboxState::kFailed:
            return "failed";
        case OutboxState::kExpired:
            return "expired";
    }
    // Reached only by a value outside the three states; that empty name matches none in
    // StateOfName.
    return "";
}

std::string FormatSpoolFile(const OutboxEntry& entry) {
    std::string text;
    text.append(kFormatLine).append("\n");
    text.append("state=").append(OutboxStateName(entry.state)).append("\n");
    text.append("first-failure=").append(std::to_string(entry.firstFailure)).append("\n");
    text.append("attempts=").append(std::to_string(entry.attempts)).append("\n");
    text.append("next-attempt=").append(std::to_string(entry.nextAttempt)).append("\n");
    text.append("last-attempt=").append(std::to_string(entry.lastAttempt)).append("\n");
    text.append("reason=").append(OneLine(entry.reason)).append("\n");
    text.append("subject=").append(OneLine(entry.mail.subject)).append("\n");
    for (const MailRecipient& recipient : entry.mail.recipients) {
        text.append("recipient=")
            .append(std::to_string(recipient.slot))
            .append("\t")
            .append(OneLine(recipient.address))
            .append("\t")
            .append(OneLine(recipient.name))
            .append("\n");
    }
    // body-length lets the reader check that the body is whole. The body is written as is, so it
    // may hold any bytes, line ends included.
    text.append("body-length=").append(std::to_string(entry.mail.body.size())).append("\n\n");
    text.append(entry.mail.body);
    return text;
}

std::optional<OutboxEntry> ParseSpoolFile(const std::string& text, std::string& error) {
    size_t position = 0;
    auto nextLine = [&](std::string& line) {
        size_t end = text.find('\n', position);
        // A line needs its '\n'; text after the last one is left for the body.
        if (end == std::string::npos) {
            return false;
        }
        line = text.substr(position, end - position);
        position = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line != kFormatLine) {
        error = "not an outbox file (first line)";
        return std::nullopt;
    }
    OutboxEntry entry;
    std::map<std::string, std::string> fields;
    for (;;) {
        if (!nextLine(line)) {
            error = "the header has no end";
            return std::nullopt;
        }
        // The first empty line ends the header, and everything after it is the body.
        if (line.empty()) {
            break;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = "a header line without '=': " + line.substr(0, 40);
            return std::nullopt;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // Recipient lines may repeat, one per recipient, kept in file order; each needs two tabs
        // and a slot from 1 to 4.
        if (key == "recipient") {
            size_t tab1 = value.find('\t');
            size_t tab2 = tab1 == std::string::npos ? tab1 : value.find('\t', tab1 + 1);
            int64_t slot = 0;
            if (tab2 == std::string::npos || !ParseNumber(value.substr(0, tab1), slot) || slot < 1 ||
                slot > 4) {
                error = "a malformed recipient line";
                return std::nullopt;
            }
            entry.mail.recipients.push_back(MailRecipient{static_cast<int>(slot), value.substr(tab2 + 1),
                                                          value.substr(tab1 + 1, tab2 - tab1 - 1)});
            continue;
        }
        // Any other key may appear once; keys not taken below are accepted and ignored.
        if (!fields.emplace(key, value).second) {
            error = "the line " + key + " twice";
            return std::nullopt;
        }
    }
    auto take = [&](const char* key, std::string& value) {
        auto found = fields.find(key);
        if (found == fields.end()) {
            error = std::string("no ") + key + " line";
            return false;
        }
        value = found->second;
        return true;
    };
    auto takeNumber = [&](const char* key, int64_t& value) {
        std::string textValue;
        if (!take(key, textValue)) {
            return false;
        }
        if (!ParseNumber(textValue, value)) {
            error = std::string("the ") + key + " line holds no number";
            return false;
        }
        return true;
    };
    std::string stateName;
    int64_t attempts = 0;
    int64_t bodyLength = 0;
    if (!take("state", stateName) || !takeNumber("first-failure", entry.firstFailure) ||
        !takeNumber("attempts", attempts) || !takeNumber("next-attempt", entry.nextAttempt) ||
        !takeNumber("last-attempt", entry.lastAttempt) || !take("reason", entry.reason) ||
        !take("subject", entry.mail.subject) || !takeNumber("body-length", bodyLength)) {
        return std::nullopt;
    }
    std::optional<OutboxState> state = StateOfName(stateName);
    if (!state) {
        error = "an unknown state: " + stateName.substr(0, 20);
        return std::nullopt;
    }
    entry.state = *state;
    // attempts is capped at a million so the value fits the entry's int.
    entry.attempts = static_cast<int>(attempts > 1000000 ? 1000000 : attempts);
    const size_t rest = text.size() - position;
    // The body must be exactly as long as announced, so a file cut short is rejected rather than
    // read as a shorter mail.
    if (static_cast<uint64_t>(bodyLength) != rest) {
        error = "the body holds " + std::to_string(rest) + " bytes, not the " + std::to_string(bodyLength) +
                " announced";
        return std::nullopt;
    }
    entry.mail.body = text.substr(position);
    return entry;
}

std::string SpoolFileName(uint64_t number) {
    std::string digits = std::to_string(number);
    // Numbers are padded to 16 digits so that names sort like the numbers; 42 gives
    // "0000000000000042.mail".
    return std::string(kNumberDigits > digits.size() ? kNumberDigits - digits.size() : 0, '0') + digits +
           kSuffix;
}

std::optional<uint64_t> SpoolFileNumber(const std::string& name) {
    const size_t suffix = std::strlen(kSuffix);
    // Only names of exactly 16 digits plus ".mail" count; set-aside ".bad" files and other files
    // do not.
    if (name.size() != kNumberDigits + suffix || name.compare(kNumberDigits, suffix, kSuffix) != 0) {
        return std::nullopt;
    }
    int64_t number = 0;
    if (!ParseNumber(name.substr(0, kNumberDigits), number)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(number);
}

std::string OutboxSpool::PathOf(uint64_t number) const {
    return m_directory + "/" + SpoolFileName(number);
}

std::vector<OutboxEntry> OutboxSpool::ReadAll(std::vector<SetAside>& setAside) const {
    namespace fs = std::filesystem;
    // A map keyed by number gives the entries oldest first, whatever order the folder lists them
    // in.
    std::map<uint64_t, OutboxEntry> found;
    std::error_code error;
    fs::directory_iterator listing(m_directory, error);
    // A folder that is missing or cannot be listed gives no entries and no set-aside files.
    if (error) {
        return {};
    }
    for (const fs::directory_entry& file : listing) {
        const std::string name = file.path().filename().string();
        std::optional<uint64_t> number = SpoolFileNumber(name);
        if (!number) {
            continue;  // temporary files of an interrupted write, files set aside before
        }
        std::string why;
        std::optional<OutboxEntry> entry;
        std::error_code sizeError;
        // The size is checked first, so a stray large file is never read into memory.
        std::uintmax_t size = fs::file_size(file.path(), sizeError);
        if (sizeError) {
            why = "cannot read it: " + sizeError.message();
        } else if (size > kLargestFile) {
            why = "larger than any mail (" + std::to_string(size) + " bytes)";
        } else {
            std::ifstream stream(file.path(), std::ios::binary);
            std::ostringstream content;
            content << stream.rdbuf();
            if (!stream) {
                why = "cannot read it";
            } else {
                entry = ParseSpoolFile(content.str(), why);
            }
        }
        if (entry) {
            // The number comes from the file name, since the file itself holds none.
            entry->number = *number;
            found.emplace(*number, std::move(*entry));
            continue;
        }
        // Kept aside, never deleted: an administrator can still read what it held.
        std::string movedTo = file.path().string() + ".bad";
        std::error_code renameError;
        // If the rename fails, movedTo is reported empty and the file keeps its name, so the next
        // ReadAll reads it again.
        fs::rename(file.path(), movedTo, renameError);
        setAside.push_back({file.path().string(), renameError ? std::string() : movedTo, why});
    }
    std::vector<OutboxEntry> entries;
    entries.reserve(found.size());
    for (auto& [number, entry] : found) {
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool OutboxSpool::Write(const OutboxEntry& entry, std::string& error) const {
    // MakeDirectory runs before every write with mode 0700, and the entry's file is written with
    // mode 0600.
    return fileops::MakeDirectory(m_directory, 0700, error) &&
           fileops::ReplaceFileContent(PathOf(entry.number), FormatSpoolFile(entry), 0600, error);
}

bool OutboxSpool::Remove(uint64_t number, std::string& error) const {
    std::error_code removed;
    // std::filesystem::remove reports no error for a file that is already gone, so removing one
    // twice is not a failure.
    std::filesystem::remove(PathOf(number), removed);
    if (removed) {
        error = "cannot remove " + PathOf(number) + ": " + removed.message();
        return false;
    }
    return true;
}
