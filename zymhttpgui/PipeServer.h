// The manager's end of the service message pipe.
//
// One listening socket stands for the pipe for the whole run; one client is served at a
// time, so writers that come meanwhile wait in the listen queue (or, when it is full,
// in their own busy wait) and every message arrives whole, one after the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace gui {

constexpr size_t kPipeMessageSize = 520;

class CPipeServer {
public:
    using MessageHandler = std::function<void(const std::string& text)>;

    // The handler runs on the pipe thread with each message's text. A client that sends
    // nothing for idleTimeoutMs is dropped, so it cannot hold the pipe from the others.
    CPipeServer(std::string path, MessageHandler handler, int idleTimeoutMs = 10000);
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // Starts the pipe thread; false when it cannot be started. The thread ends by itself
    // when the pipe cannot be created.
    bool Start();

    // Ends the thread and removes the pipe.
    void Stop();

    // Whether the pipe is accepting writers now.
    bool IsListening() const { return m_listening; }

private:
    void Run();
    int CreateInstance();
    // False when the server is stopping.
    bool ServeClient(int client);

    std::string m_path;
    MessageHandler m_handler;
    int m_idleTimeoutMs;
    int m_wake = -1;  // eventfd that interrupts every wait of the pipe thread
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
};

}  // namespace gui
