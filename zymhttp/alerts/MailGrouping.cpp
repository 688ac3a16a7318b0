/*
 * Holds back repeated event mails per kind and turns each window's held repeats into one summary
 * mail. Offer decides under the lock whether a mail goes now or joins an open window. A window
 * that ran out becomes a summary when its kind comes again (kept in m_closed), or when the owner
 * takes it through TakeClosed or TakeAll, which share TakeIf. NextClose tells the owner when to
 * take next, and Summarize builds the subject and a body bounded by kBodyBudget.
 */
#include "MailGrouping.h"

namespace {
// Lines listed in a summary; the body is cut at about 1 KiB when it is sent anyway.
constexpr size_t kListedRepeats = 12;
constexpr size_t kBodyBudget = 900;
}  // namespace

bool MailGrouping::Offer(const RepeatKind& kind, const EventMail& mail, int64_t now, int64_t windowMs) {
    // A zero or negative window turns grouping off: no window is opened, so nothing is held and
    // nothing needs taking later.
    if (windowMs <= 0) {
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto open = m_windows.find(kind);
    // A window whose closing time is at or before now counts as closed, so this event opens a
    // fresh window and goes out at once.
    if (open == m_windows.end() || open->second.closes <= now) {
        // A window that ran out but was not taken yet keeps its summary for TakeClosed.
        if (open != m_windows.end() && open->second.count > 0) {
            m_closed.push_back(Summarize(open->second.first, open->second.repeats, open->second.count));
        }
        m_windows[kind] = Window{now + windowMs, mail, {}, 0};
        return true;
    }
    Window& window = open->second;
    // count grows with every repeat, while repeats stays at most kListedRepeats long: once it is
    // full, the last slot is overwritten, so 20 repeats leave the first 11 and the 20th.
    ++window.count;
    // The first few and the latest are listed; the count says how many there were.
    if (window.repeats.size() < kListedRepeats) {
        window.repeats.push_back(mail);
    } else {
        window.repeats.back() = mail;
    }
    return false;
}

std::vector<RepeatSummary> MailGrouping::TakeClosed(int64_t now) {
    return TakeIf(false, now);
}

std::vector<RepeatSummary> MailGrouping::TakeAll() {
    return TakeIf(true, 0);
}

std::vector<RepeatSummary> MailGrouping::TakeIf(bool all, int64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    // m_closed is taken first, so summaries of replaced windows come before those closed now; the
    // clear leaves the moved-from vector empty for certain.
    std::vector<RepeatSummary> summaries = std::move(m_closed);
    m_closed.clear();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (!all && it->second.closes > now) {
            ++it;
            continue;
        }
        if (it->second.count > 0) {
            summaries.push_back(Summarize(it->second.first, it->second.repeats, it->second.count));
        }
        it = m_windows.erase(it);
    }
    return summaries;
}

std::optional<int64_t> MailGrouping::NextClose() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::optional<int64_t> next;
    if (!m_closed.empty()) {
        // A summary already waiting in m_closed is due at once, and 0 sorts before any window's
        // closing time.
        next = 0;
    }
    for (const auto& [kind, window] : m_windows) {
        if (!next || window.closes < *next) {
            next = window.closes;
        }
    }
    return next;
}

RepeatSummary MailGrouping::Summarize(const EventMail& first, const std::vector<EventMail>& repeats,
                                      size_t count) {
    RepeatSummary summary;
    summary.mask = first.mask;
    const std::string countText = std::to_string(count);
    summary.subject = first.subject;
    summary.subject.append(" (").append(countText).append(count == 1 ? " repeat)" : " repeats)");
    const std::string& last = repeats.empty() ? first.timeText : repeats.back().timeText;
    std::string body;
    body.append("The event mailed at ")
        .append(first.timeText)
        .append(" came ")
        .append(countText)
        .append(count == 1 ? " more time" : " more times")
        .append(", from ")
        .append(repeats.empty() ? first.timeText : repeats.front().timeText)
        .append(" to ")
        .append(last)
        .append(":\r\n");
    size_t listed = 0;
    for (const EventMail& repeat : repeats) {
        std::string line = repeat.timeText + " " + repeat.line + "\r\n";
        // Lines are added in order until one would push the body past kBodyBudget. Those left out
        // and those never kept are counted as not listed, e.g. 20 repeats with 12 listed gives "(8
        // more not listed)".
        if (body.size() + line.size() > kBodyBudget) {
            break;
        }
        body.append(line);
        ++listed;
    }
    if (listed < count) {
        body.append("(").append(std::to_string(count - listed)).append(" more not listed)\r\n");
    }
    summary.body = std::move(body);
    return summary;
}
