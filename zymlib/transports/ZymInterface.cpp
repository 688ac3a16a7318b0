#include "ZymInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "IdleBudget.h"

// The base transport moves nothing; each attachment overrides what it supports.
int ZymInterface::WriteChunk(ZymIoRequest&) {
    return 0;
}
int ZymInterface::ReadChunk(ZymIoRequest&) {
    return 0;
}
int ZymInterface::Transact(ZymIoRequest&) {
    return 0;
}

int WriteInChunks(ZymIoRequest& request, int maxChunk,
                  const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                  const std::function<bool()>& gone) {
    return WriteInChunks(
        request, [maxChunk](const uint8_t*, int32_t count) { return std::min(count, maxChunk); }, writeChunk,
        gone);
}

int WriteInChunks(ZymIoRequest& request, const ChunkLength& chunkLength,
                  const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                  const std::function<bool()>& gone) {
    IdleBudget idle(request.timeoutMs);
    int position = 0;
    while (position < request.sendLength) {
        ZymIoRequest chunk;
        chunk.flags = request.flags;
        chunk.sendData = request.sendData + position;
        chunk.sendLength = std::max(1, chunkLength(chunk.sendData, request.sendLength - position));
        int written = writeChunk(chunk);
        if (written >= 1) {
            position += written;
            idle.Progress();
            continue;
        }
        // A removed device never takes the bytes: waiting out the budget would hold the
        // caller (an event thread, a server stop) for up to a minute.
        if ((gone && gone()) || !idle.WaitAfterNothing()) {
            return kTransportNotWritten;
        }
    }
    return position;
}

int CollectReply(ZymIoRequest& request, const ReplyPolicy& policy,
                 const std::function<int(ZymIoRequest& chunk)>& readChunk) {
    IdleBudget idle(request.timeoutMs, policy.waitForBytes);
    // The buffer grows by one chunk at a time: most replies are a few hundred bytes.
    std::vector<uint8_t> buffer;
    int received = 0;
    int expected = -1;
    for (;;) {
        int room = kTransportReceiveBuffer - received;
        if (room == 0) {
            // The reply does not fit the receive buffer: fail rather than overrun it.
            return kTransportFailed;
        }
        ZymIoRequest chunk;
        chunk.recvCapacity = std::min(room, policy.maxChunk);
        buffer.resize(static_cast<size_t>(received + chunk.recvCapacity));
        chunk.recvData = buffer.data() + received;
        int count = readChunk(chunk);
        if (count < 0) {
            if (policy.readFailure == 0) {
                return count;
            }
            request.status = policy.readFailure;
            return policy.readFailure;
        }
        if (count == 0) {
            if (!idle.WaitAfterNothing()) {
                request.status = kTransportNoReply;
                return kTransportNoReply;
            }
            continue;
        }
        received += count;
        idle.Progress();
        // The completeness test is asked only until it first names a length.
        if (expected < 0) {
            expected = request.expectedLength ? request.expectedLength(buffer.data(), received) : received;
            if (expected == -1) {
                continue;
            }
            if (expected < 0) {
                return received;  // not a reply: counted, not copied
            }
        }
        if (received >= expected) {
            int length = policy.countExpected ? expected : received;
            if (length > request.recvCapacity) {
                return 0;
            }
            std::memcpy(request.recvData, buffer.data(), static_cast<size_t>(length));
            return length;
        }
    }
}

int WriteThenCollect(ZymIoRequest& request, int maxChunk,
                     const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                     const std::function<int(ZymIoRequest& chunk)>& readChunk,
                     const std::function<bool()>& gone,
                     std::function<void(std::chrono::microseconds)> waitForBytes) {
    int written = WriteInChunks(request, maxChunk, writeChunk, gone);
    if (written < 0) {
        return written;
    }
    return CollectReply(request, {maxChunk, false, kTransportReadFailed, std::move(waitForBytes)}, readChunk);
}
