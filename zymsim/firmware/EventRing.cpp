#include "EventRing.h"

#include <algorithm>
#include <cstring>

namespace zymsim {

uint32_t PackEventTime(const std::tm& time) {
    uint32_t year = static_cast<uint32_t>(std::clamp(time.tm_year + 1900 - 2000, 0, 31));
    uint32_t month = static_cast<uint32_t>(time.tm_mon + 1);
    return zym::kEventTimePacked | (month << 27) | (year << 22) |
           (static_cast<uint32_t>(time.tm_mday) << 17) | (static_cast<uint32_t>(time.tm_hour) << 12) |
           (static_cast<uint32_t>(time.tm_min) << 6) | static_cast<uint32_t>(std::min(time.tm_sec, 59));
}

EventRecord MakeEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name,
                      uint32_t timeStamp) {
    EventRecord record{};
    record[zym::kEventType] = type;
    record[zym::kEventCode] = code;
    record[zym::kEventParameter] = parameter;
    for (int i = 0; i < 4; ++i) {
        record[zym::kEventTime + i] = static_cast<uint8_t>(timeStamp >> (8 * i));
    }
    std::memcpy(record.data() + zym::kEventName, name.data(), std::min<size_t>(name.size(), 16));
    return record;
}

CEventRing::CEventRing(int queueSize) : m_records(static_cast<size_t>(queueSize)) {}

uint8_t CEventRing::Append(const EventRecord& record) {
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
