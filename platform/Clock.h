// Tick count and local time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds of the monotonic clock truncated to 32 bits, so it wraps like the
// tick count callers were written for. ZYM_TICK_OFFSET_MS shifts it (to test the wrap).
uint32_t GetTickCount32();

// Local broken-down time of now.
tm LocalTimeNow();

void SleepMilliseconds(unsigned milliseconds);

// Sleeps for a short time as exactly as the system allows: the calling thread's timer
// slack (50 us by default on Linux, which would double a 50 us wait) is set to the least
// the first time it calls this.
void SleepPrecisely(std::chrono::microseconds duration);

}  // namespace platform
