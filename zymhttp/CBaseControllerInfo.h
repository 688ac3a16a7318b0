// One controller as the server sees it: its place in the set, its ports and its workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class CBaseHttpProxyServer;

// Controller kinds: how the controller is attached.
constexpr int kKindSerial = 0;
constexpr int kKindPciMiniport = 1;
constexpr int kKindScsi = 2;
constexpr int kKindSas = 4;
constexpr int kKindNvme = 5;

constexpr int kControllerRunning = 1;
constexpr int kControllerStop = 2;
constexpr int kControllerStopPending = 4;

constexpr size_t kSystemInfoSize = 256;

class CBaseControllerInfo {
public:
    CBaseControllerInfo() = default;
    virtual ~CBaseControllerInfo() = default;
    CBaseControllerInfo(const CBaseControllerInfo&) = delete;
    CBaseControllerInfo& operator=(const CBaseControllerInfo&) = delete;

    // Reads the 256-byte system information record; 0 on success, a controller result
    // code otherwise.
    virtual int GetSystemInfo(uint8_t* record) = 0;
    // Tells the controller the host's address (result ignored by the server).
    virtual int SetHostAddress(const char* address) = 0;
    // Starts the monitor, HTTP, event and SNMP workers; false when any failed.
    virtual bool StartThreads() = 0;
    // Closes the workers' sockets, clears the run flag and waits for them to end.
    virtual void StopThreads() = 0;

    CBaseHttpProxyServer* server = nullptr;
    std::atomic<int> state{kControllerStop};
    int kind = kKindPciMiniport;
    int index = 0;
    uint16_t httpProxyPort = 1000;
    uint16_t monitorPort = 7890;
    uint16_t snmpPort = 0;
    std::atomic<int> runFlag{1};
    std::atomic<int> suspendFlag{0};
};

using ControllerPtr = std::shared_ptr<CBaseControllerInfo>;
