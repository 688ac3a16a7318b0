#include "SerialLine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "PlatformPaths.h"
#include "SerialPort.h"

namespace zymsim {

namespace {
constexpr int kLineBaud = 115200;
constexpr size_t kReadPiece = 4096;
// A pseudo-terminal moves bytes at once whatever its speed; the line paces both directions
// as a wire at kLineBaud would (8N1: ten bit times a byte), in pieces short enough for a
// reader to see a reply arrive as it would from a real line.
constexpr auto kByteTime = std::chrono::nanoseconds(10 * 1000000000LL / kLineBaud);
constexpr size_t kWirePiece = 32;

// Writes bytes as the line carries them: piece by piece, each once the wire has had the
// time to carry the ones before it. False when the far end is gone.
bool WriteAtLineRate(int fd, const std::vector<uint8_t>& bytes) {
    Clock::time_point start = Clock::now();
    size_t sent = 0;
    while (sent < bytes.size()) {
        std::this_thread::sleep_until(start + kByteTime * sent);
        size_t piece = std::min(kWirePiece, bytes.size() - sent);
        ssize_t n = write(fd, bytes.data() + sent, piece);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    std::this_thread::sleep_until(start + kByteTime * sent);
    return true;
}
}  // namespace

CSerialLine::CSerialLine(std::shared_ptr<CController> controller, int line)
    : m_controller(std::move(controller)), m_line(line) {
    m_linkPath =
        platform::JoinPath(platform::GetDeviceRoot(), AttachmentDeviceName({AttachKind::Serial, line, 0, 0}));
}

CSerialLine::~CSerialLine() {
    Stop();
}

bool CSerialLine::Start(std::string& error) {
    int master = -1;
    int slave = -1;
    std::string slavePath;
    if (!platform::OpenPseudoTerminal(kLineBaud, master, slave, slavePath)) {
        error = "cannot open a pseudo-terminal for line " + std::to_string(m_line);
        return false;
    }
    m_master.Reset(master);
    m_slave.Reset(slave);
    std::error_code ignored;
    std::filesystem::remove(m_linkPath, ignored);
    std::error_code failed;
    std::filesystem::create_symlink(slavePath, m_linkPath, failed);
    if (failed) {
        error = "cannot link " + m_linkPath + ": " + failed.message();
        m_master.Reset();
        m_slave.Reset();
        return false;
    }
    m_started = true;
    m_thread = std::thread(&CSerialLine::Serve, this);
    return true;
}

void CSerialLine::Stop() {
    if (!m_started) {
        return;
    }
    m_started = false;
    m_stop.Signal();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove(m_linkPath, ignored);
    m_master.Reset();
    m_slave.Reset();
}

void CSerialLine::Serve() {
    CFrameAssembler written;
    WebRequestBuffer webRequest;
    std::vector<uint8_t> piece(kReadPiece);
    // When the last byte written to the line so far has crossed the wire.
    Clock::time_point requestOnWireUntil;
    while (platform::WaitReadable(m_master.Get(), m_stop.ReadEnd(), -1) == 1) {
        ssize_t count = read(m_master.Get(), piece.data(), piece.size());
        if (count <= 0) {
            continue;  // the client hung up its end; the kept slave brings the next one
        }
        requestOnWireUntil = std::max(requestOnWireUntil, Clock::now()) + kByteTime * count;
        written.Append(piece.data(), static_cast<size_t>(count));
        std::vector<uint8_t> frame;
        while (written.NextFrame(frame)) {
            std::this_thread::sleep_until(requestOnWireUntil);
            PendingReply reply;
            if (!m_controller->Execute(frame, reply, &webRequest)) {
                continue;
            }
            std::this_thread::sleep_until(reply.readyAt);
            (void)WriteAtLineRate(m_master.Get(), reply.bytes);
        }
    }
}

}  // namespace zymsim
