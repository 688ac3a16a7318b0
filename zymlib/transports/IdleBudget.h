// The idle budget of one transaction phase: how long a transport keeps asking a device that
// has nothing for it yet.
//
// The budget is consecutive idle time, restored whenever bytes move. Inside it each wait
// between two asks is an eighth of the idle time so far, at least kShortestIdleWait and at
// most kLongestIdleWait: a reply is seen at most an eighth of the device's own time (or
// 100 us) after it is there (the device is asked about 10 times in its first millisecond,
// 24 times in five), while a device that stays silent is asked a hundred times a second,
// as it always was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class IdleBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Waits at most the given time, or less when the channel can tell that something
    // arrived (a readable descriptor). The default sleeps.
    using Wait = std::function<void(std::chrono::microseconds)>;

    static constexpr std::chrono::microseconds kShortestIdleWait{100};
    static constexpr std::chrono::microseconds kLongestIdleWait{10000};
    static constexpr int kIdleFraction = 8;

    explicit IdleBudget(uint32_t budgetMs, Wait wait = nullptr);

    // Bytes moved: the whole budget is there again, and the next waits are short.
    void Progress();
    // Nothing moved. Returns false once the budget is spent (without waiting); otherwise
    // waits the next step, never beyond the end of the budget, and returns true.
    [[nodiscard]] bool WaitAfterNothing();

private:
    std::chrono::microseconds m_budget;
    Wait m_wait;
    Clock::time_point m_idleSince;
};
