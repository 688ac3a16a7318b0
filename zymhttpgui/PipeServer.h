// The manager's end of the service message pipe: platform's pipe server, handing on each
// message as text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "MessagePipeServer.h"

namespace gui {

constexpr size_t kPipeMessageSize = 520;

class CPipeServer {
public:
    using MessageHandler = std::function<void(const std::string& text)>;

    // The handler runs on the pipe thread with each message's text. A client that sends
    // nothing for idleTimeoutMs is dropped, so it cannot hold the pipe from the others.
    CPipeServer(std::string path, MessageHandler handler, int idleTimeoutMs = 10000);

    // Starts the pipe thread; false when it cannot be started. The thread ends by itself
    // when the pipe cannot be created.
    bool Start() { return m_pipe.Start(); }

    // Ends the thread and removes the pipe.
    void Stop() { m_pipe.Stop(); }

    // Whether the pipe is accepting writers now.
    bool IsListening() const { return m_pipe.IsListening(); }

private:
    platform::CMessagePipeServer m_pipe;
};

}  // namespace gui
