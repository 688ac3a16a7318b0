// Tick count and local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds of the monotonic clock truncated to 32 bits, so it wraps like the
// tick count callers were written for. ZYM_TICK_OFFSET_MS shifts it (to test the wrap).
uint32_t GetTickCount32();

// Local broken-down time of now.
tm LocalTimeNow();

void SleepMilliseconds(unsigned milliseconds);

}  // namespace platform
