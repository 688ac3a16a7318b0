#include "SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace platform {

namespace {

// Turns the terminal's echo off for its lifetime and back on after, even when reading fails.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (tcgetattr(m_fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = tcsetattr(m_fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (m_active) {
            (void)tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line)) {
        return false;
    }
    // A line written on another system may end in CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    if (!StandardInputIsTerminal()) {
        return ReadLine(line);
    }
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
    bool read = false;
    {
        EchoOff quiet(STDIN_FILENO);
        read = ReadLine(line);
    }
    // The person's Enter was not echoed either.
    fputs("\n", stderr);
    return read;
}

}  // namespace platform
