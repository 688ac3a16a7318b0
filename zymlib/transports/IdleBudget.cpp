/*
 * Paces the polling of an idle device: the time since construction or the last Progress call
 * decides both whether to keep waiting and how long each wait lasts.
 */
#include "IdleBudget.h"

#include <algorithm>

#include "Clock.h"

IdleBudget::IdleBudget(uint32_t budgetMs, Wait wait)
    : m_budget(std::chrono::milliseconds(budgetMs)), m_wait(std::move(wait)), m_idleSince(Clock::now()) {}

void IdleBudget::Progress() {
    m_idleSince = Clock::now();
}

bool IdleBudget::WaitAfterNothing() {
    auto idle = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_idleSince);
    if (idle >= m_budget) {
        return false;
    }
    // Idle 2 ms waits 250 us, idle 40 us waits 100 us, and 5 ms before the budget's end the wait
    // is those 5 ms.
    std::chrono::microseconds step =
        std::min(std::clamp(idle / kIdleFraction, kShortestIdleWait, kLongestIdleWait), m_budget - idle);
    if (m_wait) {
        m_wait(step);
    } else {
        platform::SleepPrecisely(step);
    }
    return true;
}
