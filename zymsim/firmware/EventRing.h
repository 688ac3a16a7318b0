// The firmware's event log: Q records of 32 bytes and a one-byte head.
//
// Position p of the ring is record p mod Q; a new event goes to head mod Q and the head
// moves on modulo 256, so Q must divide 256.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ZymProtocol.h"

namespace zymsim {

using EventRecord = std::array<uint8_t, zym::kEventRecordSize>;

// Packs a calendar time into the record's time stamp (bit 31 set).
uint32_t PackEventTime(const std::tm& time);

EventRecord MakeEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name,
                      uint32_t timeStamp);

class CEventRing {
public:
    explicit CEventRing(int queueSize);

    int QueueSize() const { return static_cast<int>(m_records.size()); }
    uint8_t Head() const { return m_head; }

    // Stores the event at the head and advances it; returns the new head.
    uint8_t Append(const EventRecord& record);

    // Page j: the 16 records ending at position head - 1 - 16j, oldest first.
    std::vector<uint8_t> Page(int page) const;

    // Zeroes every record; the head stays.
    void Clear();

    const EventRecord& At(int position) const;

private:
    std::vector<EventRecord> m_records;
    uint8_t m_head = 0;
};

}  // namespace zymsim
