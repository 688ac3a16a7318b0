// The control interface: a SOCK_SEQPACKET socket taking one text command per record
// ("event 0 1 2 0 Volume#00") and answering "OK ..." or "ERROR <why>".
#pragma once

#include <string>
#include <thread>

#include "Simulator.h"
#include "UnixSocket.h"

namespace zymsim {

using namespace platform;

// $ZYMSIM_CONTROL, else .zymsim.control in the device root.
std::string ControlSocketPath();

// Runs one command line against the simulator and returns the answer.
std::string ExecuteControlCommand(CSimulator& simulator, const std::string& line);

class CControlServer {
public:
    explicit CControlServer(CSimulator& simulator) : m_simulator(simulator) {}
    ~CControlServer() { Stop(); }
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    // A simulator already answering at path loses the control socket to this one; it
    // keeps serving its devices.
    bool Start(const std::string& path, std::string& error);
    void Stop();

private:
    void Loop();
    void Serve(int fd);

    CSimulator& m_simulator;
    std::string m_path;
    CFd m_listener;
    FileIdentity m_identity;
    CWakePipe m_stop;
    std::thread m_thread;
};

// Client side: sends one command to a running simulator; false when none answers.
bool SendControlCommand(const std::string& line, std::string& answer);

}  // namespace zymsim
