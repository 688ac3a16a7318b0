// The controller firmware: takes one complete command frame and answers it with one
// framed reply, either a record or a 7-byte status reply.
//
// Not thread-safe; the owner serialises calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "CommandCatalog.h"
#include "EventRing.h"
#include "Profile.h"
#include "SettingsArea.h"
#include "WebManager.h"

namespace zymsim {

class CFirmware {
public:
    explicit CFirmware(ControllerProfile profile);

    const ControllerProfile& Profile() const { return m_profile; }

    // One complete request frame in, the reply frame out; no reply (empty) while the
    // pieces of a browser request are still arriving.
    std::vector<uint8_t> Process(const uint8_t* frame, size_t length);

    // Logs an event at the head with the controller's current time; returns the new head.
    uint8_t InjectEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name);
    uint8_t EventHead() const { return m_events.Head(); }

    // What the control interface changes of the arrays: false when there is no such volume
    // or drive.
    bool SetVolumeState(int number, uint32_t state, bool degraded, uint32_t progress);
    bool SetDriveState(int enclosure, int slot, bool failed, bool offlined);

    bool LoggedIn() const { return m_loggedIn; }
    void Logout() { m_loggedIn = false; }

    bool ReadSetting(int item, std::vector<uint8_t>& bytes) const { return m_settings.ReadItem(item, bytes); }
    // The item becomes value followed by zeros; false when the class does not have the
    // item or value is longer than it.
    bool WriteSetting(int item, const std::vector<uint8_t>& value) {
        return m_settings.WriteItem(item, value);
    }

    // The trap message command 0x25 answers for a ring position; empty when the position
    // is past the ring or holds no event.
    std::vector<uint8_t> EventTrap(int position) const;

    // The web manager behind command 0x16.
    CWebManager& Web() { return m_web; }

    // Last address told by the host (command 0x1F/0x01), network order.
    const std::array<uint8_t, 4>& HostAddress() const { return m_hostAddress; }

    // The controller's clock as an event time stamp.
    uint32_t TimeStamp() const;

    // The management commands taken, newest last: name and arguments, one line each.
    const std::deque<std::string>& Journal() const { return m_journal; }
    // The last firmware image committed; empty before any.
    const std::vector<uint8_t>& FirmwareImage() const { return m_committedImage; }

private:
    std::vector<uint8_t> Dispatch(uint8_t command, const uint8_t* data, size_t length);
    std::vector<uint8_t> Login(const uint8_t* data, size_t length);
    std::vector<uint8_t> Signed(const uint8_t* data, size_t length);
    std::vector<uint8_t> ReadSettingsPage(const uint8_t* data, size_t length);
    std::vector<uint8_t> WriteSettings(uint8_t sub, const uint8_t* data, size_t length);
    std::vector<uint8_t> SetTime(const uint8_t* data, size_t length);
    std::vector<uint8_t> AnswerEventTrap(const uint8_t* data, size_t length) const;
    // A command of the management catalogue; empty when the data is none of its rows.
    std::vector<uint8_t> AnswerDirectCommand(uint8_t command, const uint8_t* data, size_t length);
    std::vector<uint8_t> TakeFirmwareImage(const std::string& name, const std::vector<zym::CommandArg>& args);
    bool OlderThan170() const;

    ControllerProfile m_profile;
    CSettingsArea m_settings;
    CWebManager m_web{m_profile, m_settings};
    CEventRing m_events;
    bool m_loggedIn = false;
    std::array<uint8_t, 4> m_hostAddress{};

    std::deque<std::string> m_journal;
    std::vector<uint8_t> m_image;  // firmware image being received
    uint32_t m_imageLength = 0;
    uint32_t m_imageChecksum = 0;
    std::vector<uint8_t> m_committedImage;

    // Set by command 0x1D: the time given then, and when it was given.
    bool m_clockSet = false;
    std::time_t m_clockBase = 0;
    std::chrono::steady_clock::time_point m_clockSetAt;
};

// A 7-byte status reply.
std::vector<uint8_t> StatusReply(uint8_t status);

}  // namespace zymsim
