// A byte stream for tests that only look at what is written to it: nothing to read, no
// socket, no timeouts. A test overrides Write.
#pragma once

#include "ByteStream.h"

class WriteOnlyStream : public platform::ByteStream {
public:
    long Read(void*, size_t) override { return -1; }
    int WaitReadable(int) override { return 0; }
    bool PeerSpokeOrLeft() override { return false; }
    bool WouldBlock() const override { return false; }
    bool WantsWrite() const override { return false; }
    bool SetIoTimeouts(int) override { return true; }
    platform::SocketHandle Socket() const override { return platform::kInvalidSocket; }
    void Close() override {}
};
