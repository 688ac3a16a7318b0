// Grouped repeats: when an event of a controller comes again and again, its mail goes out
// once with the count instead of once per event. Off unless a window is set.
//
// The first event of a kind (controller, type, code) is mailed at once and opens a window
// of the set length. Events of the same kind inside the window are held; when the window
// closes, the held ones go out as one summary mail that names how many there were, the
// times of the first and the last, and their lines (as many as fit). A window without
// repeats closes without a mail. Only the mail is grouped: each event still has its log
// lines and its trap.
//
// The grouping holds no thread: its owner takes the closed windows when NextClose comes
// (AlertMailRunner), and takes every open window at a stop so nothing held is lost.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct RepeatKind {
    int controller = 0;
    uint8_t type = 0;
    uint8_t code = 0;
    auto operator<=>(const RepeatKind&) const = default;
};

// One event's mail as the dispatch made it.
struct EventMail {
    unsigned mask = 0;
    std::string subject;
    std::string timeText;
    std::string line;
};

// The mail that stands for the repeats of one window.
struct RepeatSummary {
    unsigned mask = 0;
    std::string subject;
    std::string body;
};

class MailGrouping {
public:
    // True when the event's mail is to go now: grouping is off (windowMs 0), or it is the
    // first of its kind in a window. False when it is held for the window's summary.
    bool Offer(const RepeatKind& kind, const EventMail& mail, int64_t now, int64_t windowMs);
    // The summaries of the windows closed by now (windows without repeats give none).
    std::vector<RepeatSummary> TakeClosed(int64_t now);
    // The summaries of every open window, closed or not (at a stop).
    std::vector<RepeatSummary> TakeAll();
    // When the next window closes; nullopt when none is open.
    std::optional<int64_t> NextClose() const;

    // The summary of a first event and the ones held after it (at least one).
    static RepeatSummary Summarize(const EventMail& first, const std::vector<EventMail>& repeats,
                                   size_t count);

private:
    struct Window {
        int64_t closes = 0;
        EventMail first;
        std::vector<EventMail> repeats;  // the first few and the last are kept
        size_t count = 0;                // repeats held
    };
    std::vector<RepeatSummary> TakeIf(bool all, int64_t now);

    mutable std::mutex m_lock;
    std::map<RepeatKind, Window> m_windows;
    std::vector<RepeatSummary> m_closed;  // of windows replaced by a new one before they were taken
};
