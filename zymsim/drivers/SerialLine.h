// A controller on a serial line: a pseudo-terminal pair whose slave the device root's
// COMn entry points at, and a thread that answers the frames written to it.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "Controller.h"
#include "FrameAssembler.h"
#include "UnixSocket.h"

namespace zymsim {

class CSerialLine {
public:
    CSerialLine(std::shared_ptr<CController> controller, int line);
    ~CSerialLine();
    CSerialLine(const CSerialLine&) = delete;
    CSerialLine& operator=(const CSerialLine&) = delete;

    // Opens the pair and links COMn to it. False with the reason.
    bool Start(std::string& error);
    void Stop();

private:
    void Serve();

    std::shared_ptr<CController> m_controller;
    int m_line;
    std::string m_linkPath;
    platform::CFd m_master;
    platform::CFd m_slave;  // kept open: the master sees no hang-up between clients
    platform::CWakePipe m_stop;
    std::thread m_thread;
    bool m_started = false;
};

}  // namespace zymsim
