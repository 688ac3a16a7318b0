#include "MailDelivery.h"

namespace {

std::string LocalTimeText(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void MailDeliveryRecord::Succeeded(time_t when) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state.lastSuccess = when;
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
    static MailDeliveryRecord record;
    return record;
}

std::string MailDeliveryText(const MailDeliveryState& state) {
    std::string text = state.lastSuccess == 0
                           ? "No alert mail has been sent since the service started."
                           : "Last alert mail sent " + LocalTimeText(state.lastSuccess) + ".";
    if (state.consecutiveFailures > 0) {
        text += " " + std::to_string(state.consecutiveFailures) +
                (state.consecutiveFailures == 1 ? " mail has" : " mails have") + " failed since" +
                (state.lastSuccess == 0 ? "" : " then") + "; the last at " +
                LocalTimeText(state.lastFailureTime) + ", " + state.lastFailure + ".";
    }
    return text;
}
