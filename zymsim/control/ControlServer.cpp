/*
 * Runs the control socket of a simulator. Start listens at the path and starts one thread that
 * accepts clients one at a time. For each client, Serve runs every received record as a command
 * line against the simulator and sends the answer back as one record. Stop wakes that thread
 * through the stop pipe, joins it and then removes the socket file, passing the identity recorded
 * by ListenAt. SendControlCommand is the client side: one connection, one command and one answer.
 */
#include "ControlServer.h"

#include <cstdio>

#include "PlatformPaths.h"

namespace zymsim {

namespace {
// Receive buffer for one command; a record that does not fit is answered with an error instead of
// being run.
constexpr size_t kMaxCommand = 4096;
// Client buffer for one answer; any longer answer is cut to this many bytes.
constexpr size_t kMaxAnswer = 262144;
// How long Serve waits for a client's next command. Clients are served in turn, so an idle client
// holds up the others for at most this long.
constexpr int kCommandWaitMs = 5000;
}  // namespace

std::string ControlSocketPath() {
    // An unset or empty variable both fall back to the device root.
    std::string path = platform::GetEnvironment("ZYMSIM_CONTROL");
    return path.empty() ? platform::JoinPath(platform::GetDeviceRoot(), ".zymsim.control") : path;
}

bool CControlServer::Start(const std::string& path, std::string& error) {
    // Only a notice; Start goes on to listen at the path either way.
    if (IsServed(path)) {
        std::fprintf(stderr, "zymsim: taking the control socket %s over from another simulator\n",
                     path.c_str());
    }
    if (!ListenAt(path, m_listener, m_identity, error, true)) {
        return false;
    }
    m_path = path;
    // The thread starts last, after the listener and path are set, because Loop uses m_listener
    // from its first wait.
    m_thread = std::thread(&CControlServer::Loop, this);
    return true;
}

void CControlServer::Stop() {
    // No thread means Start never ran or failed, so there is nothing to undo; this also makes a
    // second Stop, such as the destructor's, do nothing.
    if (!m_thread.joinable()) {
        return;
    }
    m_stop.Signal();
    m_thread.join();
    m_listener.Reset();
    RemoveIfOurs(m_path, m_identity);
}

void CControlServer::Loop() {
    // Waits with no time limit; any result other than 1 ends the loop.
    while (WaitReadable(m_listener.Get(), m_stop.ReadEnd(), -1) == 1) {
        CFd fd = AcceptFrom(m_listener);
        if (fd.IsOpen()) {
            // Serving happens on this thread, so the next accept waits until Serve returns; the
            // connection closes when fd goes out of scope.
            Serve(fd.Get());
        }
    }
}

void CControlServer::Serve(int fd) {
    // A client may send several commands; one that goes quiet is dropped.
    std::vector<uint8_t> buffer(kMaxCommand);
    while (WaitReadable(fd, m_stop.ReadEnd(), kCommandWaitMs) == 1) {
        long received = ReceiveRecord(fd, buffer);
        // 0 is the client closing and a negative count is an error; both end the session.
        if (received <= 0) {
            return;
        }
        // A count past the buffer size means the record was cut short, so it is refused whole. For
        // example, a 5000-byte command against the 4096-byte buffer is never run.
        std::string answer =
            static_cast<size_t>(received) > buffer.size()
                ? "ERROR command too long"
                : ExecuteControlCommand(m_simulator, std::string(buffer.begin(), buffer.begin() + received));
        if (!SendRecord(fd, answer.data(), answer.size())) {
            return;
        }
    }
}

bool SendControlCommand(const std::string& line, std::string& answer) {
    CFd fd = ConnectTo(ControlSocketPath());
    if (!fd.IsOpen() || !SendRecord(fd.Get(), line.data(), line.size())) {
        return false;
    }
    std::vector<uint8_t> buffer(kMaxAnswer);
    long received = ReceiveRecord(fd.Get(), buffer);
    if (received <= 0) {
        return false;
    }
    // The clamp keeps only the first 262144 bytes when the reported count is larger.
    answer.assign(buffer.begin(),
                  buffer.begin() + std::min<long>(received, static_cast<long>(buffer.size())));
    return true;
}

}  // namespace zymsim
