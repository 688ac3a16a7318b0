// Event ring: head index, batched page reads with consistency retries, the cache.
#include <cstring>
#include <ctime>

#include "CZymlib.h"
#include "Clock.h"

using namespace zymresult;

namespace {
// Attempt limit for ReadEvents; only a read of new events (newOnly) gets to use more than one
// attempt, because a full read returns after its first head check.
constexpr int kReadAttempts = 30;
}

// Asks the controller for the ring's write position and takes the first reply byte, so the head is
// always 0–255; it is stored in m_eventWriteIndex, which ReadEvents compares against
// m_eventReadIndex.
int CZymlib::GetEventHead(int& head, int* consumed) {
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdEventHead, nullptr, 0, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    if (length < 1) {
        return kShortReply;
    }
    m_eventWriteIndex = reply[0];
    head = reply[0];
    if (consumed != nullptr) {
        *consumed = m_eventReadIndex;
    }
    return kOk;
}

// Reads the head, works out how many events to fetch, reads that many pages into the cache, then
// reads the head again. The pages count as consistent only if both head values match; only then
// are the read index and counts committed.
int CZymlib::ReadEvents(bool newOnly, int& count) {
    count = 0;
    int queue = GetEventQueueSize();
    int pagesInRing = queue / static_cast<int>(zym::kEventsPerPage);
    // A cache never sized, or a queue too small to fill one page, leaves nothing to read into.
    if (m_eventCache.empty() || pagesInRing <= 0) {
        return kNotAvailable;
    }
    int result = kOk;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        int firstHead = 0;
        result = GetEventHead(firstHead, nullptr);
        if (result == kOk) {
            int events = queue;
            if (newOnly) {
                // GetEventHead has just refreshed m_eventWriteIndex, so equal indexes mean nothing
                // new has arrived and no page is fetched.
                if (m_eventReadIndex == m_eventWriteIndex) {
                    count = 0;
                    return kOk;
                }
                // Ring distance with wraparound: write index 3, read index 250, queue 256 gives 3
                // − 250 = −247, plus 256 = 9 events. A zero or negative distance wraps the same
                // way.
                events = m_eventWriteIndex - m_eventReadIndex;
                if (events <= 0) {
                    events += queue;
                }
            }
            // Ceiling division: 9 events with 8 records per page gives (9 − 1) / 8 + 1 = 2 pages.
            int pages = (events - 1) / static_cast<int>(zym::kEventsPerPage) + 1;
            // More pages than the cache holds go straight to the next attempt, skipping both the
            // sleep and the early return for full reads.
            if (pages > pagesInRing) {
                continue;
            }
            for (int page = 0; page < pages; ++page) {
                uint8_t data[1] = {static_cast<uint8_t>(page)};
                uint8_t reply[2048] = {};
                int length = 0;
                if (SendCommand(zym::kCmdEventPage, data, 1, reply, sizeof(reply), length) != kOk) {
                    break;
                }
                // Page 0 is stored in the last cache slot and later pages go in front of it: with
                // 4 slots, page 0 goes to slot 3 and page 1 to slot 2. GetEvent counts back from
                // the end of the cache for this reason.
                std::memcpy(m_eventPage.data(), reply, zym::kEventPageSize);
                std::memcpy(
                    m_eventCache.data() + static_cast<size_t>(pagesInRing - 1 - page) * zym::kEventPageSize,
                    m_eventPage.data(), zym::kEventPageSize);
            }
            int secondHead = 0;
            result = GetEventHead(secondHead, nullptr);
            // An unchanged head means the controller wrote nothing while the pages were being
            // fetched.
            if (result == kOk && secondHead == firstHead) {
                // Marks every fetched event as consumed, so the next newOnly read starts from this
                // head.
                m_eventReadIndex = m_eventWriteIndex;
                count = events;
                m_eventCount = events;
                return kOk;
            }
        }
        if (!newOnly) {
            return result;
        }
        // Waits 1 ms before retrying a head that moved, giving the controller time to finish
        // writing.
        platform::SleepMilliseconds(1);
    }
    return result;
}

// Returns 1 or 0 rather than a result code. Index 0 is the last record in the cache: with 64
// cached records, index 0 copies record 63 and index 63 copies record 0.
int CZymlib::GetEvent(int index, uint8_t* record) {
    // Records are counted back from the end of the cache, which holds whole pages; for a
    // queue size that is not a multiple of 16 that is where the newest record lies.
    int cached = static_cast<int>(m_eventCache.size() / zym::kEventRecordSize);
    if (m_eventCount < 0 || index < 0 || index >= GetEventQueueSize() || index >= cached ||
        record == nullptr) {
        return 0;
    }
    size_t position = static_cast<size_t>(cached - 1 - index);
    std::memcpy(record, m_eventCache.data() + position * zym::kEventRecordSize, zym::kEventRecordSize);
    return 1;
}

// Only the local counters are reset, and only when the command succeeds; the reply content is not
// used.
int CZymlib::ClearEvents() {
    uint8_t reply[64];
    int length = 0;
    int result = SendCommand(zym::kCmdClearEvents, nullptr, 0, reply, sizeof(reply), length);
    if (result == kOk) {
        m_eventCount = 0;
        m_eventReadIndex = 0;
    }
    return result;
}

// UTC is refused when the system info byte shows the controller has no UTC clock. Fields come from
// the host clock: tm_year counts from 1900 and is stored as years since 2000, and tm_mon 0 becomes
// month 1.
int CZymlib::SetControllerTime(bool utc) {
    if (utc && SysInfoByte(zym::kSysInfoUtcClock) == 0) {
        return kInvalidArgument;
    }
    time_t now = time(nullptr);
    tm when{};
    if (utc) {
        gmtime_r(&now, &when);
    } else {
        localtime_r(&now, &when);
    }
    // The buffer is sized to hold the UTC mark, but a local-time request sends only the bytes
    // before the mark.
    uint8_t data[zym::kSetTimeUtcMarker + sizeof(zym::kSetTimeUtcMark)] = {};
    data[zym::kSignedMark] = zym::kSignedMarkByte;
    std::memcpy(data + zym::kSignedSignature, zym::kSignatureVo, zym::kSignatureSize);
    data[zym::kSetTimeYear] = static_cast<uint8_t>(when.tm_year + 1900 - 2000);
    data[zym::kSetTimeMonth] = static_cast<uint8_t>(when.tm_mon + 1);
    data[zym::kSetTimeDay] = static_cast<uint8_t>(when.tm_mday);
    data[zym::kSetTimeHour] = static_cast<uint8_t>(when.tm_hour);
    data[zym::kSetTimeMinute] = static_cast<uint8_t>(when.tm_min);
    data[zym::kSetTimeSecond] = static_cast<uint8_t>(when.tm_sec);
    int length = static_cast<int>(zym::kSetTimeUtcMarker);
    if (utc) {
        std::memcpy(data + zym::kSetTimeUtcMarker, zym::kSetTimeUtcMark, sizeof(zym::kSetTimeUtcMark));
        length = static_cast<int>(sizeof(data));
    }
    uint8_t reply[2048];
    int replyLength = 0;
    return SendCommand(zym::kCmdSetTime, data, length, reply, sizeof(reply), replyLength);
}

// A position at or past the queue size is refused before any command is sent. The position goes
// out as one byte followed by a zero byte.
int CZymlib::GetEventTrap(int position, int bufferSize, uint8_t* buffer, int& length) {
    length = 0;
    if (position >= GetEventQueueSize()) {
        return kRefused;
    }
    if (buffer == nullptr) {
        return kInvalidArgument;
    }
    uint8_t data[2] = {static_cast<uint8_t>(position), 0};
    uint8_t reply[2048] = {};
    int replyLength = 0;
    int result = SendCommand(zym::kCmdEventTrap, data, 2, reply, sizeof(reply), replyLength);
    if (result == kOk) {
        // Copies bufferSize bytes, capped at the 2048-byte reply, whatever the reply length was;
        // length still reports the controller's full reply length.
        std::memcpy(buffer, reply, static_cast<size_t>(std::min(bufferSize, 2048)));
        length = replyLength;
    }
    return result;
}
