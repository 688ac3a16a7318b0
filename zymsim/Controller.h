// One simulated controller: its firmware plus the faults the control interface injects.
// Every driver connection and the control interface share it; all calls are serialised.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Firmware.h"

namespace zymsim {

using Clock = std::chrono::steady_clock;

struct PendingReply {
    std::vector<uint8_t> bytes;
    Clock::time_point readyAt;
};

class CController {
public:
    explicit CController(ControllerProfile profile);

    // Identity and layout never change after construction, so they are readable without
    // the lock; the states of volumes and drives change under it (SetVolumeState).
    const ControllerProfile& Profile() const { return m_firmware.Profile(); }

    // Runs one complete request frame; false when the request is swallowed or gets no
    // reply yet. web is the calling connection's share of the web manager's state.
    bool Execute(const std::vector<uint8_t>& frame, PendingReply& reply, WebRequestBuffer* web = nullptr);

    // True while the driver must refuse written bytes.
    bool WritesRefused();

    // Control interface. SetFault returns "" or why the fault was not set.
    std::string SetFault(const std::string& kind, const std::string& argument);
    uint8_t InjectEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name);
    uint8_t EventHead();
    void Logout();
    // The control interface's array changes (CFirmware::SetVolumeState, SetDriveState).
    bool SetVolumeState(int number, uint32_t state, bool degraded, uint32_t progress);
    bool SetDriveState(int enclosure, int slot, bool failed, bool offlined);
    bool ReadSetting(int item, std::vector<uint8_t>& bytes);
    // Writes the items of one change together; false (nothing changed) when the class
    // lacks one of them or a value is longer than its item.
    bool WriteSettings(const std::vector<std::pair<int, std::vector<uint8_t>>>& items);
    // The item's size in this hardware class; 0 when the class does not have it.
    size_t SettingSize(int item);
    std::vector<uint8_t> EventTrap(int position);
    std::array<uint8_t, 4> HostAddress();
    // The management commands taken, oldest first, and the last firmware image committed.
    std::vector<std::string> Journal();
    std::vector<uint8_t> FirmwareImage();
    // What the web manager serves for a GET of path: status code, body and its type.
    int WebPage(const std::string& path, std::string& contentType, std::string& body);

private:
    std::mutex m_mutex;
    CFirmware m_firmware;

    // Faults; each stays until cleared, except the two one-shot ones.
    int m_slowMs = 0;
    bool m_noReply = false;
    bool m_badChecksum = false;
    bool m_garbage = false;
    int m_status = -1;
    bool m_moveHead = false;
    Clock::time_point m_refuseWritesUntil;
};

}  // namespace zymsim
