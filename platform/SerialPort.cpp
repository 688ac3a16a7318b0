/*
 * Serial line access on top of termios. CSerialPort::Open resolves a COM name through
 * SerialLinePath and claims the terminal for this process, then Configure puts it into raw mode;
 * Write, Read, Waiting, WaitForInput, Purge and HungUp all work on that one descriptor and do
 * nothing or report nothing when none is open. MakeRaw is shared with OpenPseudoTerminal, which
 * makes the simulator's end of a line.
 */
#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "SerialLines.h"

namespace platform {

namespace {

// Only these eight rates are known; any other makes Configure and OpenPseudoTerminal fail.
bool BaudConstant(int baud, speed_t& speed) {
    switch (baud) {
        case 1200:
            speed = B1200;
            return true;
        case 2400:
            speed = B2400;
            return true;
        case 4800:
            speed = B4800;
            return true;
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 38400:
            speed = B38400;
            return true;
        case 57600:
            speed = B57600;
            return true;
        case 115200:
            speed = B115200;
            return true;
        default:
            return false;
    }
}

bool MakeRaw(int fd, int baud, bool twoStopBits) {
    speed_t speed;
    termios settings{};
    if (!BaudConstant(baud, speed) || tcgetattr(fd, &settings) != 0) {
        return false;
    }
    // After cfmakeraw the line is 8 data bits, no parity and no RTS/CTS; CLOCAL ignores the modem
    // lines. VMIN and VTIME 0 make read return at once with what is there, so callers wait with
    // WaitForInput first.
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD | (twoStopBits ? CSTOPB : 0);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0 &&
           tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

bool CSerialPort::Open(const std::string& deviceName) {
    // A reopen releases the earlier line, lock and exclusive mark included, before resolving the
    // new name.
    Close();
    const std::string path = SerialLinePath(deviceName);
    if (path.empty()) {
        return false;
    }
    // Without O_NONBLOCK a real line waits here for its carrier; CLOCAL is set later.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // No sharing: a second opener is refused as a busy port would be. The lock keeps out
    // those who lock as well; TIOCEXCL keeps out every other opener but root.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    // Blocking mode is restored once the line is claimed; reads still return at once only after
    // Configure has set VMIN and VTIME.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CSerialPort::Close() {
    if (m_fd >= 0) {
        // The exclusive mark stays with the terminal while anyone (the simulator's own end)
        // holds it open: lift it, or the next opener is refused.
        (void)ioctl(m_fd, TIOCNXCL);
        close(m_fd);
        m_fd = -1;
    }
}

bool CSerialPort::Configure(int baud, int stopBitCode) {
    // Codes 1 and 2 both give two stop bits; any other code fails before termios is touched.
    return m_fd >= 0 && stopBitCode >= 0 && stopBitCode <= 2 && MakeRaw(m_fd, baud, stopBitCode != 0);
}

size_t CSerialPort::Write(const uint8_t* data, size_t length) {
    size_t written = 0;
    while (m_fd >= 0 && written < length) {
        // Loops over partial writes and stops at the first error or zero write, returning what got
        // out so far, such as 10 of 16.
        ssize_t n = write(m_fd, data + written, length - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    return written;
}

size_t CSerialPort::Waiting() {
    int count = 0;
    return m_fd >= 0 && ioctl(m_fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

void CSerialPort::WaitForInput(std::chrono::microseconds limit) {
    if (m_fd < 0) {
        return;
    }
    pollfd p{m_fd, POLLIN, 0};
    // The limit is split into seconds and nanoseconds: 1500000 us becomes 1 s and 500000000 ns.
    // The ppoll result is dropped; callers check Waiting or HungUp afterwards.
    timespec timeout{static_cast<time_t>(limit.count() / 1000000),
                     static_cast<long>(limit.count() % 1000000) * 1000};
    (void)ppoll(&p, 1, &timeout, nullptr);
}

size_t CSerialPort::Read(uint8_t* data, size_t length) {
    // An error and end of input both read as 0 bytes.
    ssize_t n = m_fd >= 0 ? read(m_fd, data, length) : -1;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void CSerialPort::Purge() {
    if (m_fd >= 0) {
        tcflush(m_fd, TCIOFLUSH);
    }
}

bool CSerialPort::HungUp() const {
    if (m_fd < 0) {
        return true;
    }
    pollfd p{m_fd, POLLIN, 0};
    // A zero timeout makes this a check, never a wait; data waiting alone does not count as a
    // hang-up, and a closed port always does.
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool OpenPseudoTerminal(int baud, int& masterFd, int& slaveFd, std::string& slavePath) {
    masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0) {
        return false;
    }
    char name[128];
    // grantpt and unlockpt must succeed before the slave may be opened; ptsname_r gives its path.
    if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0 || ptsname_r(masterFd, name, sizeof(name)) != 0) {
        close(masterFd);
        return false;
    }
    slavePath = name;
    slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode is set on the slave; any failure closes whatever of the pair is open.
    if (slaveFd < 0 || !MakeRaw(slaveFd, baud, false)) {
        if (slaveFd >= 0) {
            close(slaveFd);
        }
        close(masterFd);
        return false;
    }
    return true;
}

}  // namespace platform
