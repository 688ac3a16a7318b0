// The reading end of a message pipe (MessagePipe.h has the writers' end).
//
// One listening socket stands for the pipe for the whole run; one client is served at a
// time, so writers that come meanwhile wait in the listen queue (or, when it is full,
// in their own busy wait) and every message arrives whole, one after the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class CMessagePipeServer {
public:
    using MessageHandler = std::function<void(const uint8_t* message, size_t length)>;

    // The handler runs on the pipe thread with each message, cut to messageSize bytes. A
    // client that sends nothing for idleTimeoutMs is dropped, so it cannot hold the pipe
    // from the others.
    CMessagePipeServer(std::string path, size_t messageSize, MessageHandler handler, int idleTimeoutMs);
    ~CMessagePipeServer();
    CMessagePipeServer(const CMessagePipeServer&) = delete;
    CMessagePipeServer& operator=(const CMessagePipeServer&) = delete;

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
    size_t m_messageSize;
    MessageHandler m_handler;
    int m_idleTimeoutMs;
    int m_wake = -1;  // eventfd that interrupts every wait of the pipe thread
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
};

}  // namespace platform
