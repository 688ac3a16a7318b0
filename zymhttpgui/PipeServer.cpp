/*
 * Wraps the platform pipe server so the handler receives each message as text, already cut by
 * PipeMessageText.
 */
#include "PipeServer.h"

#include <utility>

#include "ManagerRows.h"

namespace gui {

CPipeServer::CPipeServer(std::string path, MessageHandler handler, int idleTimeoutMs)
    : m_pipe(
          std::move(path), kPipeMessageSize,
          [handler = std::move(handler)](const uint8_t* message, size_t length) {
              // Runs on the pipe thread.
              handler(PipeMessageText(message, length));
          },
          idleTimeoutMs) {}

}  // namespace gui
