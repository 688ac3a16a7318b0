/*
 * Keeps the running controllers in a map keyed by port, each with the servers of its attachments.
 * Add first checks every new port and device-root name against those already served and against
 * each other's names. It then builds a CController for each profile and starts its attachments
 * through StartEntry, stopping the controllers it already started if any one fails. Remove and
 * RemoveAll take entries out under the mutex and stop them only after releasing it. Find and
 * Controllers hand out shared pointers, so a caller's controller stays alive after its entry is
 * removed.
 */
#include "Simulator.h"

#include <set>

namespace zymsim {

// Stops the device servers, then the serial lines, then the kernel-target backstores; StartEntry
// also uses it to undo a partly started entry.
void CSimulator::Entry::Stop() {
    for (auto& device : devices) {
        device->Stop();
    }
    for (auto& line : lines) {
        line->Stop();
    }
    for (auto& target : targets) {
        target->Stop();
    }
}

std::string CSimulator::StartEntry(Entry& entry) {
    const ControllerProfile& profile = entry.controller->Profile();
    bool first = true;
    // Only the first attachment can become a kernel-target backstore or sit on the PCI bus; first
    // turns false once it has started.
    for (const Attachment& attachment : profile.Attachments()) {
        std::string error;
        bool started;
        bool scsi = attachment.kind == AttachKind::Scsi || attachment.kind == AttachKind::Drive;
        if (first && scsi && !profile.tcmuConfig.empty()) {
            entry.targets.push_back(
                std::make_unique<CTcmuDevice>(entry.controller, attachment, profile.tcmuConfig));
            started = entry.targets.back()->Start(error);
        } else if (attachment.kind == AttachKind::Serial) {
            entry.lines.push_back(std::make_unique<CSerialLine>(entry.controller, attachment.number));
            started = entry.lines.back()->Start(error);
        } else {
            // A SCSI or drive first attachment never goes on the PCI bus, and neither does any
            // later attachment.
            bool onPciBus =
                first && attachment.kind != AttachKind::Scsi && attachment.kind != AttachKind::Drive;
            entry.devices.push_back(std::make_unique<CDeviceServer>(entry.controller, attachment, onPciBus));
            started = entry.devices.back()->Start(error);
        }
        // Stopping the whole entry undoes the attachments this controller already started, so a
        // failure leaves nothing of it running.
        if (!started) {
            entry.Stop();
            return error;
        }
        first = false;
    }
    return "";
}

std::string CSimulator::Add(const std::vector<ControllerProfile>& profiles) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every device-root entry belongs to one controller.
    std::set<std::string> names;
    for (const auto& [port, entry] : m_entries) {
        for (const Attachment& attachment : entry.controller->Profile().Attachments()) {
            names.insert(AttachmentDeviceName(attachment));
        }
    }
    for (const ControllerProfile& profile : profiles) {
        if (m_entries.count(profile.port) != 0) {
            return "port " + std::to_string(profile.port) + " is already served";
        }
        for (const Attachment& attachment : profile.Attachments()) {
            if (!names.insert(AttachmentDeviceName(attachment)).second) {
                return AttachmentDeviceName(attachment) + " is already served";
            }
        }
    }
    // Ports already added by this call, kept for rolling back; the failing entry itself has
    // already been stopped by StartEntry.
    std::vector<int> started;
    for (const ControllerProfile& profile : profiles) {
        Entry entry;
        entry.controller = std::make_shared<CController>(profile);
        std::string error = StartEntry(entry);
        if (!error.empty()) {
            for (int port : started) {
                m_entries[port].Stop();
                m_entries.erase(port);
            }
            return error;
        }
        started.push_back(profile.port);
        m_entries.emplace(profile.port, std::move(entry));
    }
    return "";
}

std::string CSimulator::Remove(int port) {
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(port);
        if (found == m_entries.end()) {
            return "no controller on port " + std::to_string(port);
        }
        entry = std::move(found->second);
        m_entries.erase(found);
    }
    entry.Stop();
    return "";
}

void CSimulator::RemoveAll() {
    std::map<int, Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.swap(m_entries);
    }
    for (auto& [port, entry] : entries) {
        entry.Stop();
    }
}

std::shared_ptr<CController> CSimulator::Find(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(port);
    return found == m_entries.end() ? nullptr : found->second.controller;
}

std::vector<std::shared_ptr<CController>> CSimulator::Controllers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<CController>> list;
    for (auto& [port, entry] : m_entries) {
        list.push_back(entry.controller);
    }
    return list;
}

}  // namespace zymsim
