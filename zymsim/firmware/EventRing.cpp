/*
 * Keeps the event log as a vector of Q records addressed through a one-byte head that wraps at
 * 256. Append writes at head mod Q, At maps any position onto a slot (negative ones too), and Page
 * copies consecutive records ending just before the head.
 */
#include "EventRing.h"

#include <algorithm>

namespace zymsim {

uint32_t PackEventTime(const std::tm& time) {
    zym::EventCalendarTime calendar{};
    // Years before 2000 pack as 0 and years after 2031 as 31; a leap second 60 becomes 59.
    calendar.yearsFrom2000 = std::clamp(time.tm_year + 1900 - 2000, 0, 31);
    calendar.month = time.tm_mon + 1;
    calendar.day = time.tm_mday;
    calendar.hour = time.tm_hour;
    calendar.minute = time.tm_min;
    calendar.second = std::min(time.tm_sec, 59);
    return zym::PackEventTime(calendar);
}

EventRecord MakeEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name,
                      uint32_t timeStamp) {
    EventRecord record{};
    zym::EventWriter event(record.data());
    event.SetType(type);
    event.SetCode(code);
    event.SetParameter(parameter);
    event.SetStamp(timeStamp);
    event.SetObjectName(name);
    return record;
}

CEventRing::CEventRing(int queueSize) : m_records(static_cast<size_t>(queueSize)) {}

uint8_t CEventRing::Append(const EventRecord& record) {
    // With Q = 64 and head 255, the record lands in slot 63 and the head wraps to 0.
    m_records[m_head % m_records.size()] = record;
    m_head = static_cast<uint8_t>(m_head + 1);
    return m_head;
}

const EventRecord& CEventRing::At(int position) const {
    int size = static_cast<int>(m_records.size());
    return m_records[static_cast<size_t>(((position % size) + size) % size)];
}

std::vector<uint8_t> CEventRing::Page(int page) const {
    std::vector<uint8_t> bytes;
    bytes.reserve(zym::kEventPageSize);
    // With head 5, Q 64 and page 0, first is -11, so the page holds slots 53..63 and then 0..4.
    int first = static_cast<int>(m_head) - static_cast<int>(zym::kEventsPerPage) * (page + 1);
    for (int k = 0; k < static_cast<int>(zym::kEventsPerPage); ++k) {
        const EventRecord& record = At(first + k);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

void CEventRing::Clear() {
    std::fill(m_records.begin(), m_records.end(), EventRecord{});
}

}  // namespace zymsim
