/*
 * Keeps one process-wide record of alert-mail delivery, made of the time of the last success and
 * the run of failures since it, and turns that record into a sentence for display. Each update and
 * read takes the record's mutex, and State() returns a copy, so the text is built without holding
 * the lock.
 */
#include "MailDelivery.h"

namespace {

std::string LocalTimeText(time_t when) {
    tm local{};
    // localtime_r fills the caller's tm, not a shared buffer; the 32-byte array holds the 19
    // characters this format yields.
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void MailDeliveryRecord::Succeeded(time_t when) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state.lastSuccess = when;
    // A success ends the run of failures, but the last failure's text and time stay.
    m_state.consecutiveFailures = 0;
}

void MailDeliveryRecord::Failed(time_t when, std::string why) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_state.consecutiveFailures;
    m_state.lastFailureTime = when;
    m_state.lastFailure = std::move(why);
}

MailDeliveryState MailDeliveryRecord::State() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

MailDeliveryRecord& SharedMailDelivery() {
    // Built once on the first call; C++11 and later make that first construction thread-safe.
    static MailDeliveryRecord record;
    return record;
}

std::string MailDeliveryText(const MailDeliveryState& state) {
    // Appended piece by piece: chains of + starting from a literal make GCC 12 at -O3 warn
    // of an overlapping copy (-Wrestrict) that is not there.
    std::string text;
    // A lastSuccess of 0 means no success has been recorded; after two failures that follow a
    // success, the text continues "2 mails have failed since then; the last at ...".
    if (state.lastSuccess == 0) {
        text.append("No alert mail has been sent since the service started.");
    } else {
        text.append("Last alert mail sent ").append(LocalTimeText(state.lastSuccess)).append(".");
    }
    if (state.consecutiveFailures > 0) {
        text.append(" ")
            .append(std::to_string(state.consecutiveFailures))
            .append(state.consecutiveFailures == 1 ? " mail has" : " mails have")
            .append(" failed since")
            .append(state.lastSuccess == 0 ? "" : " then")
            .append("; the last at ")
            .append(LocalTimeText(state.lastFailureTime))
            .append(", ")
            .append(state.lastFailure)
            .append(".");
    }
    return text;
}
