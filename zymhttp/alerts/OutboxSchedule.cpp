/*
 * Computes the outbox's retry times from a fixed ladder of pauses and a 24-hour lifetime, with
 * every span divided by one scale.
 */
#include "OutboxSchedule.h"

#include <chrono>
#include <cstdlib>

namespace {
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kPauseMinutes[] = {1, 5, 15, 60};
constexpr int64_t kLifetimeMinutes = 24 * 60;
}  // namespace

// Scales below 1, and NaN, which fails the comparison, become 1, so spans never grow longer than
// real time.
OutboxSchedule::OutboxSchedule(double scale) : m_scale(scale >= 1.0 ? scale : 1.0) {}

OutboxSchedule OutboxSchedule::FromEnvironment() {
    const char* text = std::getenv("ZYM_MAIL_TIME_SCALE");
    if (text == nullptr) {
        return OutboxSchedule();
    }
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    // The whole variable must be a number: "10x" or an empty value gives 1.
    return OutboxSchedule(end != text && *end == '\0' ? scale : 1.0);
}

int64_t OutboxSchedule::Minutes(int64_t minutes) const {
    // At scale 60, one minute becomes 1000 ms; the result is cut toward zero.
    return static_cast<int64_t>(static_cast<double>(minutes * kMinuteMs) / m_scale);
}

int64_t OutboxSchedule::PauseAfter(int attempts) const {
    constexpr int kSteps = static_cast<int>(sizeof(kPauseMinutes) / sizeof(kPauseMinutes[0]));
    // Attempts 1, 2 and 3 give 1, 5 and 15 minutes; 4 and any higher count give 60; a count below
    // 1 gives the first step.
    int step = attempts < 1 ? 0 : (attempts > kSteps ? kSteps - 1 : attempts - 1);
    return Minutes(kPauseMinutes[step]);
}

int64_t OutboxSchedule::Lifetime() const {
    return Minutes(kLifetimeMinutes);
}

int64_t OutboxSchedule::NextAttempt(int64_t firstFailure, int attempts, int64_t now) const {
    const int64_t end = firstFailure + Lifetime();
    if (now >= end) {
        return 0;
    }
    int64_t next = now + PauseAfter(attempts);
    // The pause is capped at the lifetime's end: a first failure at 0 and a failure at 23:30 give
    // 24:00, not 24:30, and the failure at 24:00 then returns 0.
    return next < end ? next : end;
}

int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
