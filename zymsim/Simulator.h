// The set of simulated controllers, keyed by port; controllers come and go at run time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Controller.h"
#include "DeviceServer.h"
#include "SerialLine.h"
#include "TcmuDevice.h"

namespace zymsim {

class CSimulator {
public:
    ~CSimulator() { RemoveAll(); }

    // Starts every controller of the list, or none of them. "" or why not.
    std::string Add(const std::vector<ControllerProfile>& profiles);

    // "" or why not.
    std::string Remove(int port);
    void RemoveAll();

    std::shared_ptr<CController> Find(int port);
    std::vector<std::shared_ptr<CController>> Controllers();

private:
    struct Entry {
        std::shared_ptr<CController> controller;
        std::vector<std::unique_ptr<CDeviceServer>> devices;
        std::vector<std::unique_ptr<CSerialLine>> lines;
        std::vector<std::unique_ptr<CTcmuDevice>> targets;  // served through the kernel's SCSI target
        void Stop();
    };
    // Starts every attachment of the controller. "" or why not.
    static std::string StartEntry(Entry& entry);

    std::mutex m_mutex;
    std::map<int, Entry> m_entries;
};

}  // namespace zymsim
