// When the outbox tries a mail again: about 1, 5, 15 and 60 minutes after the failures
// before, then every hour, for 24 hours from the first failure. Times are wall-clock
// milliseconds, as the spool keeps them across a restart.
#pragma once

#include <cstdint>

class OutboxSchedule {
public:
    // scale divides every span (the retry pauses, the 24 hours, the grouping window): a test
    // aid, so a test sees a day of retries in minutes. 1 is real time.
    explicit OutboxSchedule(double scale = 1.0);

    // The scale in ZYM_MAIL_TIME_SCALE (a number of at least 1), else 1.
    static OutboxSchedule FromEnvironment();

    // The pause after the failed attempt number attempts (1 the first attempt).
    int64_t PauseAfter(int attempts) const;
    // How long a mail is tried before it is given up as expired.
    int64_t Lifetime() const;
    // When to try a mail again that first failed at firstFailure and failed again (attempt
    // number attempts) at now; 0 when its time is up, so it expires. The last try comes
    // at the end of the lifetime.
    int64_t NextAttempt(int64_t firstFailure, int attempts, int64_t now) const;
    // minutes, scaled, in milliseconds.
    int64_t Minutes(int64_t minutes) const;
    double Scale() const { return m_scale; }

private:
    double m_scale;
};

// Wall-clock milliseconds since 1970.
int64_t WallClockMs();
