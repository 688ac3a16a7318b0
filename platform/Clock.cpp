/*
 * Time helpers over the monotonic and wall clocks. Only the tick offset, read once, and each
 * thread's slack flag keep state.
 */
#include "Clock.h"

#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {

uint32_t GetTickCount32() {
    // Parsed on the first call only; base 0 also accepts 0x hex and leading-zero octal.
    static const uint64_t offset = [] {
        const char* text = std::getenv("ZYM_TICK_OFFSET_MS");
        return text != nullptr ? std::strtoull(text, nullptr, 0) : 0ull;
    }();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The offset is added before truncating, so 4294967000 ms plus an offset of 1000 gives 704.
    return static_cast<uint32_t>(ms + offset);
}

tm LocalTimeNow() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local;
}

void SleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SleepPrecisely(std::chrono::microseconds duration) {
    // Timer slack is a per-thread setting, so the flag recording it is per thread as well.
    thread_local bool slackSet = false;
    if (!slackSet) {
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackSet = true;
    }
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
