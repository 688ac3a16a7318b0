/*
 * Serialises every request to one simulated controller behind a single mutex and bends its replies
 * by the faults the control interface sets. Execute normally runs a frame through the firmware,
 * but a fault can take over first: noreply swallows the frame, garbage answers with bytes that
 * never form a frame, and a status fault answers with a fixed status reply. badchecksum and slow
 * then alter whichever reply was chosen. Every other method forwards to the firmware under the
 * same lock, so a control-interface change never lands in the middle of a driver's frame.
 */
#include "Controller.h"

#include <cstdlib>

#include "ZymProtocol.h"

namespace zymsim {

namespace {

constexpr size_t kGarbageLength = 64;

// Accepts only a whole decimal count from 0 to 3600000 ms. For example, "250" gives 250, while
// "250ms" fails because end stops at 'm'. The empty check is needed because strtol on "" leaves
// end on the terminator and would otherwise pass as 0.
bool ParseMilliseconds(const std::string& text, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < 0 || parsed > 3600000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

CController::CController(ControllerProfile profile) : m_firmware(std::move(profile)) {}

bool CController::Execute(const std::vector<uint8_t>& frame, PendingReply& reply, WebRequestBuffer* web) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // noreply is checked before anything else, so while it is set even a pending move-head stays
    // armed and the firmware sees nothing.
    if (m_noReply) {
        return false;
    }
    // The ready time counts from arrival, so the firmware's own processing time is part of the
    // slow delay rather than added to it.
    Clock::time_point now = Clock::now();
    // Byte 5 of the frame is compared with the event-page command. The event is injected before
    // the reply is built, so this very read already sees the moved head. The fault then disarms
    // itself.
    if (m_moveHead && frame.size() > 5 && frame[5] == zym::kCmdEventPage) {
        // The ring moves under a batched read.
        m_firmware.InjectEvent(4, 1, 0, "move-head");
        m_moveHead = false;
    }
    if (m_garbage) {
        // Never starts with the frame prefix.
        reply.bytes.resize(kGarbageLength);
        for (size_t i = 0; i < kGarbageLength; ++i) {
            // The XOR pattern gives 0xA5, 0xA4, 0xA7, and so on. Any later fault handling leaves
            // these bytes untouched.
            reply.bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
        }
    } else if (m_status >= 0) {
        reply.bytes = StatusReply(static_cast<uint8_t>(m_status));
    } else {
        // The web buffer is attached only for this one call and detached straight after, so no
        // later frame from another connection can reach it.
        m_firmware.Web().UseConnection(web);
        reply.bytes = m_firmware.Process(frame.data(), frame.size());
        m_firmware.Web().UseConnection(nullptr);
        if (reply.bytes.empty()) {
            return false;  // part of a browser request
        }
    }
    if (m_badChecksum && !m_garbage) {
        // Incrementing the last byte wraps 0xFF to 0x00. It is applied to status and firmware
        // replies alike.
        reply.bytes.back() = static_cast<uint8_t>(reply.bytes.back() + 1);
    }
    reply.readyAt = now + std::chrono::milliseconds(m_slowMs);
    return true;
}

bool CController::WritesRefused() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After clear, the deadline is the clock's epoch, so this is false until refuse-writes sets a
    // future time.
    return Clock::now() < m_refuseWritesUntil;
}

std::string CController::SetFault(const std::string& kind, const std::string& argument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int ms = 0;
    if (kind == "clear") {
        m_slowMs = 0;
        // clear resets every fault, including the refuse-writes window, and never fails.
        m_noReply = m_badChecksum = m_garbage = m_moveHead = false;
        m_status = -1;
        m_refuseWritesUntil = Clock::time_point();
    } else if (kind == "slow" || kind == "refuse-writes") {
        if (!ParseMilliseconds(argument, ms)) {
            return kind + " needs a time in milliseconds";
        }
        if (kind == "slow") {
            m_slowMs = ms;
        } else {
            // The window is relative to this call. For example, refuse-writes 500 refuses writes
            // for half a second from now.
            m_refuseWritesUntil = Clock::now() + std::chrono::milliseconds(ms);
        }
    } else if (kind == "noreply") {
        // These three kinds ignore the argument. A fault already set is simply set again.
        m_noReply = true;
    } else if (kind == "badchecksum") {
        m_badChecksum = true;
    } else if (kind == "garbage") {
        m_garbage = true;
    } else if (kind == "move-head") {
        m_moveHead = true;
    } else if (kind == "status") {
        if (argument.size() != 1) {
            return "status needs one character";
        }
        // The character's byte value is stored, so "A" makes every reply a status reply for 0x41
        // until clear.
        m_status = static_cast<uint8_t>(argument[0]);
    } else {
        // An unknown kind changes no state.
        return "unknown fault " + kind;
    }
    return "";
}

uint8_t CController::InjectEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.InjectEvent(type, code, parameter, name);
}

uint8_t CController::EventHead() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.EventHead();
}

bool CController::SetVolumeState(int number, uint32_t state, bool degraded, uint32_t progress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.SetVolumeState(number, state, degraded, progress);
}

bool CController::SetDriveState(int enclosure, int slot, bool failed, bool offlined) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.SetDriveState(enclosure, slot, failed, offlined);
}

void CController::Logout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.Logout();
}

bool CController::ReadSetting(int item, std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.ReadSetting(item, bytes);
}

bool CController::WriteSettings(const std::vector<std::pair<int, std::vector<uint8_t>>>& items) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> current;
    // Every item is checked before any is written, so a change either applies whole or not at all.
    // A value shorter than its item is accepted.
    for (const auto& [item, value] : items) {
        if (!m_firmware.ReadSetting(item, current) || value.size() > current.size()) {
            return false;
        }
    }
    for (const auto& [item, value] : items) {
        m_firmware.WriteSetting(item, value);
    }
    return true;
}

size_t CController::SettingSize(int item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> bytes;
    return m_firmware.ReadSetting(item, bytes) ? bytes.size() : 0;
}

std::vector<uint8_t> CController::EventTrap(int position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.EventTrap(position);
}

std::array<uint8_t, 4> CController::HostAddress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.HostAddress();
}

std::vector<std::string> CController::Journal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The journal is copied under the lock, so the caller holds a snapshot that later commands
    // cannot alter.
    return {m_firmware.Journal().begin(), m_firmware.Journal().end()};
}

std::vector<uint8_t> CController::FirmwareImage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.FirmwareImage();
}

int CController::WebPage(const std::string& path, std::string& contentType, std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.Web().Get(path, contentType, body);
}

}  // namespace zymsim
