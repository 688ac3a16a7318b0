#include "Simulator.h"

namespace zymsim {

std::string CSimulator::Add(const std::vector<ControllerProfile>& profiles) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ControllerProfile& profile : profiles) {
        if (m_entries.count(profile.port) != 0) {
            return "port " + std::to_string(profile.port) + " is already served";
        }
    }
    std::vector<int> started;
    for (const ControllerProfile& profile : profiles) {
        Entry entry;
        entry.controller = std::make_shared<CController>(profile);
        entry.server = std::make_unique<CDeviceServer>(entry.controller);
        std::string error;
        if (!entry.server->Start(error)) {
            for (int port : started) {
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
    entry.server->Stop();
    return "";
}

void CSimulator::RemoveAll() {
    std::map<int, Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.swap(m_entries);
    }
    for (auto& [port, entry] : entries) {
        entry.server->Stop();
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
