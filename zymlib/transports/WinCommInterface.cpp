#include "WinCommInterface.h"

#include <algorithm>
#include <cstring>

#include "Clock.h"
#include "ZymProtocol.h"

namespace {

constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr unsigned kProbeWaitMs = 1000;
// The probe has no frame test of its own: it takes what arrives until the line has been
// quiet this long (1,031 bytes take about 90 ms at 115200 baud).
constexpr auto kProbeQuiet = std::chrono::milliseconds(100);
constexpr size_t kProbeReply = 256;
constexpr uint8_t kInquiry[7] = {0x5E, 0x01, 0x61, 0x01, 0x00, zym::kCmdInquiry, 0x14};

const char* const kSerialProducts[] = {"Norla RAID Subsystem", "Norla JBOD Subsystem",
                                       "Norla 6G JBOD Subsystem"};

}  // namespace

std::string WinCommInterface::DeviceName(int line) {
    return line >= 0 && line < kLines ? "COM" + std::to_string(line + 1) : "";
}

int WinCommInterface::BaudRate(int baudIndex) {
    return baudIndex >= 0 && baudIndex < 8 ? kBaudRates[baudIndex] : 0;
}

bool WinCommInterface::Open(int line, int baudIndex, int stopBitCode) {
    if (DeviceName(line).empty() || BaudRate(baudIndex) == 0 || stopBitCode < 0 || stopBitCode > 2) {
        return false;
    }
    if (!m_line.Open(DeviceName(line))) {
        return false;
    }
    if (!m_line.Configure(BaudRate(baudIndex), stopBitCode) ||
        !m_mutex.Create("SynCommMutex" + std::to_string(line))) {
        m_line.Close();
        return false;
    }
    // The probe runs before the line is shared, without the mutex.
    ZymIoRequest probe;
    probe.sendData = kInquiry;
    probe.sendLength = sizeof(kInquiry);
    uint8_t reply[kProbeReply] = {};
    probe.recvData = reply;
    probe.recvCapacity = sizeof(reply);
    m_line.Purge();
    WriteChunk(probe);
    platform::SleepMilliseconds(kProbeWaitMs);
    int count = ReadUntilQuiet(probe);
    for (const char* product : kSerialProducts) {
        size_t length = std::strlen(product);
        if (count >= static_cast<int>(5 + length) && std::memcmp(reply + 5, product, length) == 0) {
            return true;
        }
    }
    m_line.Close();
    return false;
}

int WinCommInterface::WriteChunk(ZymIoRequest& request) {
    if (request.sendData == nullptr || request.sendLength <= 0) {
        return 0;
    }
    return static_cast<int>(m_line.Write(request.sendData, static_cast<size_t>(request.sendLength)));
}

int WinCommInterface::ReadChunk(ZymIoRequest& request) {
    // A line whose far end has gone never answers again: failing now spares the caller
    // the rest of a minute's budget (a server stop waits on it).
    if (m_line.Waiting() == 0 && m_line.HungUp()) {
        return -1;
    }
    size_t capacity = static_cast<size_t>(std::max(request.recvCapacity, 0));
    size_t total = 0;
    for (size_t waiting = m_line.Waiting(); waiting > 0 && total < capacity; waiting = m_line.Waiting()) {
        size_t got = m_line.Read(request.recvData + total, std::min(waiting, capacity - total));
        if (got == 0) {
            break;
        }
        total += got;
    }
    return static_cast<int>(total);
}

int WinCommInterface::ReadUntilQuiet(ZymIoRequest& request) {
    int total = 0;
    for (;;) {
        ZymIoRequest rest = request;
        rest.recvData = request.recvData + total;
        rest.recvCapacity = request.recvCapacity - total;
        int got = ReadChunk(rest);
        if (got < 0) {
            return total > 0 ? total : got;
        }
        total += got;
        if (total >= request.recvCapacity) {
            return total;
        }
        m_line.WaitForInput(kProbeQuiet);
        if (m_line.Waiting() == 0) {
            return total;
        }
    }
}

int WinCommInterface::Transact(ZymIoRequest& request) {
    Lock();
    m_line.Purge();
    // A read ends as soon as the frame is complete; between reads the line itself tells
    // when the next bytes are there.
    int result = WriteThenCollect(
        request, kMaxTransfer, [this](ZymIoRequest& chunk) { return WriteChunk(chunk); },
        [this](ZymIoRequest& chunk) { return ReadChunk(chunk); }, [this] { return m_line.HungUp(); },
        [this](std::chrono::microseconds limit) { m_line.WaitForInput(limit); });
    Unlock();
    return result;
}
