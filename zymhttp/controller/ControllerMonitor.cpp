/*
 * Keeps the per-controller record that the workers write and any thread reads. Every writer and
 * Read take m_lock, so a reader never sees a half-updated view. EventRead also marks a snapshot as
 * due, which SnapshotDue reports until StoreSnapshot clears the mark.
 */
#include "ControllerMonitor.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "CZymlib.h"

CControllerMonitor::CControllerMonitor() {
    m_view.started = Clock::now();
}

void CControllerMonitor::PollEnded(bool answered) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_view.polled = true;
    m_view.up = answered;
    ++m_view.polls;
    if (answered) {
        m_view.lastAnswered = Clock::now();
    } else {
        ++m_view.failedPolls;
    }
}

void CControllerMonitor::EventRead(int level, std::string time, std::string text, int type, int code) {
    std::lock_guard<std::mutex> guard(m_lock);
    MonitoredEvent event;
    // Sequence numbers start at 1 and grow by one per event, so numbering carries on past events
    // that have been dropped from the list.
    event.sequence = ++m_sequence;
    event.readAt = std::time(nullptr);
    event.time = std::move(time);
    event.level = level;
    event.text = std::move(text);
    event.type = type;
    event.code = code;
    // An event whose level is outside 0..4 is still listed but not counted.
    if (level >= 0 && level < kLevels) {
        ++m_view.eventsByLevel[level];
    }
    m_view.newestEventReadAt = event.readAt;
    m_view.events.push_front(std::move(event));
    // Newest events go at the front; when a 257th arrives the oldest is dropped from the back,
    // keeping 256.
    if (m_view.events.size() > kEventsKept) {
        m_view.events.pop_back();
    }
    m_eventsSinceSnapshot = true;
}

bool CControllerMonitor::SnapshotDue() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_view.snapshot == nullptr || m_eventsSinceSnapshot ||
           Clock::now() - m_view.snapshotTaken >= kSnapshotPeriod;
}

void CControllerMonitor::StoreSnapshot(ControllerSnapshot snapshot) {
    // The snapshot is wrapped before taking the lock, so the lock covers only the pointer swap. A
    // reader holding the old pointer keeps that snapshot alive.
    auto stored = std::make_shared<const ControllerSnapshot>(std::move(snapshot));
    std::lock_guard<std::mutex> guard(m_lock);
    m_view.snapshot = std::move(stored);
    m_view.snapshotTaken = Clock::now();
    m_eventsSinceSnapshot = false;
}

CControllerMonitor::View CControllerMonitor::Read(bool withEvents) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (withEvents) {
        return m_view;
    }
    // Copies every field except the event deque; the snapshot pointer is shared, not its contents.
    View view;
    view.started = m_view.started;
    view.polled = m_view.polled;
    view.up = m_view.up;
    view.lastAnswered = m_view.lastAnswered;
    view.polls = m_view.polls;
    view.failedPolls = m_view.failedPolls;
    std::copy(std::begin(m_view.eventsByLevel), std::end(m_view.eventsByLevel), view.eventsByLevel);
    view.newestEventReadAt = m_view.newestEventReadAt;
    view.snapshot = m_view.snapshot;
    view.snapshotTaken = m_view.snapshotTaken;
    return view;
}

bool ControllerAnswered(int result) {
    switch (result) {
        case zymresult::kBadReply:
        case zymresult::kTransportRetry:
        case zymresult::kShortReply:
        case zymresult::kNoTransport:
        case zymresult::kNoReply:
        case zymresult::kTransportDetail:
        case zymresult::kTransportError:
            return false;
        default:
            return true;
    }
}

const char* EventLevelLabel(int level) {
    // Index 0 is "disabled", which matches the fallback for out-of-range levels.
    static const char* const kLabels[] = {"disabled", "urgent", "serious", "warning", "informational"};
    return level >= 0 && level < CControllerMonitor::kLevels ? kLabels[level] : "disabled";
}
