// Controllers and enclosures on an RS-232 line: the framed packets as raw bytes.
#pragma once

#include <string>

#include "NamedMutex.h"
#include "SerialPort.h"
#include "ZymInterface.h"

class WinCommInterface : public ZymInterface {
public:
    static constexpr int kMaxTransfer = 1031;
    static constexpr int kLines = 16;

    // Line 0-15 (COM1-COM16), baud index 0-7 (1200 … 115200), stop-bit code 0-2; then the
    // inquiry probe, which takes a second. False leaves nothing open.
    [[nodiscard]] bool Open(int line, int baudIndex, int stopBitCode);
    // "COM1" for line 0 … "COM16" for line 15; "" outside.
    static std::string DeviceName(int line);
    static int BaudRate(int baudIndex);

    int WriteChunk(ZymIoRequest& request) override;
    int ReadChunk(ZymIoRequest& request) override;
    int Transact(ZymIoRequest& request) override;
    int MaxTransferSize() const override { return kMaxTransfer; }
    int NativeHandle() const override { return m_line.Handle(); }
    void Lock() override { m_mutex.Lock(); }
    void Unlock() override { m_mutex.Unlock(); }

private:
    // Reads until the line has been quiet for a moment: the probe's reply, whose frame is
    // not checked.
    int ReadUntilQuiet(ZymIoRequest& request);

    platform::CSerialPort m_line;
    platform::CNamedMutex m_mutex;
};
