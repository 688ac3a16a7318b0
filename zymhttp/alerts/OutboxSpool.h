// The outbox's spool: one file per mail in a folder of the program directory, each written
// whole (temporary file, flushed to disk, renamed into place) and readable by the service's
// user only, since it holds addresses.
//
// A file is text: a first line naming the format, "key=value" lines, an empty line, then the
// body, whose length in bytes is given by body-length:
//
//   zym-outbox 1
//   state=waiting                       waiting | failed | expired
//   first-failure=1767225600000         wall-clock ms of the failed first attempt
//   attempts=2                          attempts made, the first included
//   next-attempt=1767225900000          ms; 0 when not waiting
//   last-attempt=1767225660000
//   reason=at connect: 127.0.0.1:25: Connection refused
//   subject=RaidAlert-URGENT(10.0.0.5)
//   recipient=1<TAB>ops@example.net<TAB>Ops        slot, address, name; one line each
//   body-length=52
//
//   2026-1-1  10:0:0 Controller#1(...) RaidSet Degraded
//
// The file is named after the mail's number, which orders the mails: "0000000000000042.mail".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MailAttempt.h"

enum class OutboxState { kWaiting, kFailed, kExpired };

const char* OutboxStateName(OutboxState state);

struct OutboxEntry {
    uint64_t number = 0;  // order of arrival, oldest lowest
    OutboxState state = OutboxState::kWaiting;
    int64_t firstFailure = 0;
    int attempts = 0;
    int64_t nextAttempt = 0;
    int64_t lastAttempt = 0;
    std::string reason;
    MailDraft mail;
};

// The file's text for an entry. Line ends and tabs inside one-line values become blanks.
std::string FormatSpoolFile(const OutboxEntry& entry);
// The entry in text; nullopt with why in error when the text is not a whole spool file (a
// line missing or malformed, a body shorter or longer than announced).
std::optional<OutboxEntry> ParseSpoolFile(const std::string& text, std::string& error);

// "0000000000000042.mail"; the number of such a name, or nullopt for any other name.
std::string SpoolFileName(uint64_t number);
std::optional<uint64_t> SpoolFileNumber(const std::string& name);

// A spool folder on disk.
class OutboxSpool {
public:
    explicit OutboxSpool(std::string directory) : m_directory(std::move(directory)) {}

    const std::string& Directory() const { return m_directory; }

    // A file that could not be read is renamed "<name>.bad" and reported here.
    struct SetAside {
        std::string file;
        std::string movedTo;
        std::string why;
    };
    // Every mail of the folder, oldest first (none when the folder does not exist).
    std::vector<OutboxEntry> ReadAll(std::vector<SetAside>& setAside) const;
    // Writes the entry's file whole, creating the folder (owner only) when needed.
    bool Write(const OutboxEntry& entry, std::string& error) const;
    bool Remove(uint64_t number, std::string& error) const;

private:
    std::string PathOf(uint64_t number) const;
    std::string m_directory;
};
