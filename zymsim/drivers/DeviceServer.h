// Serves one controller on the device channel: the scsiN socket, a thread per open
// device, and the interface entry that announces the controller in the device root.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Controller.h"
#include "UnixSocket.h"

namespace zymsim {

using namespace platform;

class CDeviceServer {
public:
    // Serves one attachment of the controller; the first one of a controller on the PCI
    // bus (miniport, SAS, enclosure, NVMe) is also announced with an interface entry.
    CDeviceServer(std::shared_ptr<CController> controller, const Attachment& attachment, bool announce);
    ~CDeviceServer();
    CDeviceServer(const CDeviceServer&) = delete;
    CDeviceServer& operator=(const CDeviceServer&) = delete;

    // Listens, then announces the device. False with the reason.
    bool Start(std::string& error);

    // Withdraws the device and closes every open connection.
    void Stop();

    // "PCI#VEN_1D5A&DEV_1880&SUBSYS_0".
    static std::string InterfaceEntryName(const ControllerProfile& profile);

private:
    struct Connection {
        CFd fd;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ReapFinished();

    std::shared_ptr<CController> m_controller;
    Attachment m_attachment;
    std::string m_socketPath;
    std::string m_entryPath;
    CFd m_listener;
    FileIdentity m_socketIdentity;
    CWakePipe m_stop;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Connection>> m_connections;
    bool m_started = false;
};

}  // namespace zymsim
