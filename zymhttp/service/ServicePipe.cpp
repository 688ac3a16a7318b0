/*
 * Formats a message for the desktop tray manager and writes it to its named pipe. The 520-byte
 * frame has four zero bytes, a little-endian 32-bit length at bytes 4 to 7, then the text from
 * byte 8, padded with zeros.
 */
#include "ServicePipe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MessagePipe.h"

std::vector<uint8_t> BuildPipeMessage(const char* text) {
    std::vector<uint8_t> message(kPipeMessageSize, 0);
    // Caps the text at 511 bytes, so it is always followed by at least one zero byte.
    size_t length = strnlen(text, kPipeTextCapacity - 1);
    uint32_t length32 = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) {
        message[4 + i] = static_cast<uint8_t>(length32 >> (8 * i));
    }
    std::memcpy(message.data() + 8, text, length);
    return message;
}

int SendPipeMessage(CBaseHttpProxyServer* /*server*/, const char* format, ...) {
    char text[kPipeTextCapacity] = {};
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    std::vector<uint8_t> message = BuildPipeMessage(text);
    return platform::WriteMessagePipe(kServicePipeName, message.data(), message.size()) ? 1 : -1;
}
