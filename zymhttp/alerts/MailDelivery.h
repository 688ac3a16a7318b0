// What the alert mails have come to in this run of the service: when the server last took
// one, how many failed one after another since, and why the last one failed. The mail
// page shows it, so an administrator sees a broken mail path before an array needs it.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

struct MailDeliveryState {
    time_t lastSuccess = 0;  // 0: none yet
    int consecutiveFailures = 0;
    time_t lastFailureTime = 0;
    std::string lastFailure;  // "at login: 535 5.7.8 ..."
};

class MailDeliveryRecord {
public:
    void Succeeded(time_t when);
    void Failed(time_t when, std::string why);
    MailDeliveryState State() const;

private:
    mutable std::mutex m_lock;
    MailDeliveryState m_state;
};

// The service's one record.
MailDeliveryRecord& SharedMailDelivery();

// One sentence for the mail page (plain text; the caller escapes it).
std::string MailDeliveryText(const MailDeliveryState& state);
