// What the service has learnt about one controller while running it, kept for the metrics
// and the JSON API: whether its polls are answered, the events read (counted, and the
// latest few kept), the last snapshot of its arrays and sensors, and how its proxy and
// SNMP relay are used. Written by the controller's workers, read by any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ControllerSnapshot.h"
#include "Instruments.h"

// One event as the service read and reported it.
struct MonitoredEvent {
    uint64_t sequence = 0;  // 1 for the first event read by this run of the controller
    time_t readAt = 0;      // when the service read it (Unix time)
    std::string time;       // the controller's own time stamp, as the event log shows it
    int level = 0;          // kLevelUrgent ... kLevelInformational
    std::string text;       // the event line
    int type = 0;
    int code = 0;
};

class CControllerMonitor {
public:
    using Clock = std::chrono::steady_clock;
    // Events kept for the API; older ones are counted but no longer listed.
    static constexpr size_t kEventsKept = 256;
    // A snapshot is taken at most this often, unless the events say something changed.
    static constexpr std::chrono::seconds kSnapshotPeriod{5};
    // Level numbers counted: 0 (disabled) to 4 (informational).
    static constexpr int kLevels = 5;

    CControllerMonitor();

    // One poll of the event log ended; answered: the controller took part.
    void PollEnded(bool answered);
    void EventRead(int level, std::string time, std::string text, int type, int code);
    // True when the poller should read a new snapshot now: none yet, the last one is
    // kSnapshotPeriod old, or events were read since it was taken.
    bool SnapshotDue() const;
    void StoreSnapshot(ControllerSnapshot snapshot);

    struct View {
        Clock::time_point started;  // when this monitor was made
        bool polled = false;        // a poll has ended
        bool up = false;            // the last poll was answered
        std::optional<Clock::time_point> lastAnswered;
        uint64_t polls = 0;
        uint64_t failedPolls = 0;
        uint64_t eventsByLevel[kLevels] = {};
        time_t newestEventReadAt = 0;                        // 0: none read
        std::deque<MonitoredEvent> events;                   // newest first
        std::shared_ptr<const ControllerSnapshot> snapshot;  // null before the first
        Clock::time_point snapshotTaken;
    };
    // A consistent copy; events only when withEvents (they are the bulk of it).
    View Read(bool withEvents) const;

    // The proxy and the SNMP relay report here.
    metrics::CHistogram proxyDuration{metrics::LatencyBuckets()};
    metrics::CCounter proxyFailures;  // answered 502: the controller did not answer
    metrics::CGauge proxyOpen;        // connections being answered now
    metrics::CHistogram snmpDuration{metrics::LatencyBuckets()};
    metrics::CCounter snmpUnanswered;  // requests the agent gave no answer to

private:
    mutable std::mutex m_lock;
    View m_view;
    uint64_t m_sequence = 0;
    bool m_eventsSinceSnapshot = false;
};

// Whether a controller operation's result means the controller answered: any reply that is
// a proper frame, a refusal included (an enclosure refuses the event commands it does not
// have), but not silence, a transport failure or a frame that does not check.
bool ControllerAnswered(int result);

// An event level as the metrics and the API name it: "urgent", "serious", "warning",
// "informational"; "disabled" for 0 and anything else.
const char* EventLevelLabel(int level);
