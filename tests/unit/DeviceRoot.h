// A private device root for one test: the device-channel sockets, serial-line links and
// IPC files of this process's transports and of the simulator's devices go there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class DeviceRoot {
public:
    DeviceRoot() {
        char pattern[] = "/tmp/zymwire-XXXXXX";
        m_path = mkdtemp(pattern);
        setenv("ZYM_DEVICE_ROOT", m_path.c_str(), 1);
        setenv("ZYM_IPC_DIR", (m_path + "/ipc").c_str(), 1);
    }
    ~DeviceRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Entry(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
