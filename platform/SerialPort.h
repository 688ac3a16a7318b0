// Serial lines: termios on the COMn entries of the device root (the stand-in for the
// Windows COM ports) or on configured real lines (SerialLines.h), and pseudo-terminal
// pairs for the simulator's side of a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class CSerialPort {
public:
    CSerialPort() = default;
    ~CSerialPort() { Close(); }
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the line of that name ("COM3", see SerialLines.h) for this process alone;
    // false when it is missing or somebody else has it.
    [[nodiscard]] bool Open(const std::string& deviceName);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }

    // Raw 8-bit bytes, no parity, no flow control, at baud; stop-bit code 0 one, 1 one and
    // a half (Linux has none: two), 2 two. False for a rate termios does not know.
    [[nodiscard]] bool Configure(int baud, int stopBitCode);
    // Bytes written (0 on failure).
    [[nodiscard]] size_t Write(const uint8_t* data, size_t length);
    // Bytes waiting in the input queue; 0 when none or on failure.
    size_t Waiting();
    // Waits until input is there (or the line hung up), at most limit; returns at once when
    // it already is.
    void WaitForInput(std::chrono::microseconds limit);
    // Bytes read, at most length; 0 when none or on failure.
    [[nodiscard]] size_t Read(uint8_t* data, size_t length);
    // Drops whatever waits in either direction.
    void Purge();
    // True once the far end has gone (a terminal hung up): nothing will arrive again.
    bool HungUp() const;

private:
    int m_fd = -1;
};

// A pseudo-terminal pair in raw mode at baud: the master's descriptor and the slave's
// path; the slave stays open in slaveFd so the master never sees a hang-up between
// clients. False with nothing open.
[[nodiscard]] bool OpenPseudoTerminal(int baud, int& masterFd, int& slaveFd, std::string& slavePath);

}  // namespace platform
