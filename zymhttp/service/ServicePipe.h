// Messages from the service to the desktop tray manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBaseHttpProxyServer;

constexpr const char* kServicePipeName = "\\\\.\\pipe\\zymnamedpipe";
constexpr size_t kPipeMessageSize = 520;
constexpr size_t kPipeTextCapacity = 512;

// The 520-byte message: four zero bytes, the text length (little-endian), the text and
// zero padding. Texts are cut to 511 characters.
std::vector<uint8_t> BuildPipeMessage(const char* text);

// Formats the text and writes it to the manager's pipe. Returns 1 when written, -1
// otherwise (no manager listening, or busy for longer than the wait).
int SendPipeMessage(CBaseHttpProxyServer* server, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
