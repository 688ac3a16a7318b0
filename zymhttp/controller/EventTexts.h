// What a controller event record says: its level, the line reported for it, and the time
// text. Pure functions of the record and a few facts about the controller.
#pragma once

#include <cstdint>
#include <string>

#include "SystemLog.h"

// A smaller level is more severe.
enum EventLevel {
    kLevelDisable = 0,
    kLevelUrgent = 1,
    kLevelSerious = 2,
    kLevelWarning = 3,
    kLevelInformational = 4
};

// "DISABLE", "URGENT", "SERIOUS", "WARNING", "INFORMATIONAL"; "" outside 0..4.
const char* EventLevelName(int level);

// The system log type an event of this level is recorded with: urgent events as
// critical, so a filter on errors never misses them.
platform::EventType EventLevelLogType(int level);

// The controller facts the texts depend on.
struct EventSource {
    int index = 0;            // zero-based controller index
    std::string displayName;  // controller display name
    uint8_t hostBusKind = 0;  // system information byte 175
    uint8_t generation = 0;   // system information byte 189
};

struct ClassifiedEvent {
    bool reported = false;  // false: the record is skipped
    int level = kLevelUrgent;
    std::string line;  // at most 1,023 characters
    uint8_t type = 0;
    uint8_t code = 0;
    bool rescan = false;  // the event changes the host's devices
};

// Turns one 32-byte event record into its event line and level.
ClassifiedEvent ClassifyEvent(const uint8_t* record, const EventSource& source);

// The record's time stamp as text: "Y-M-D  h:m:s" for a packed calendar time (bit 31
// set), otherwise the signed 31-bit number.
std::string EventTimeText(const uint8_t* record);
