// The transport interface: how command bytes move to a controller and back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Transport result codes of Transact (negative); the library maps them to result codes.
constexpr int kTransportFailed = -1;
constexpr int kTransportReadFailed = -2;
constexpr int kTransportResend = -4;
constexpr int kTransportNoReply = -7;
constexpr int kTransportNotWritten = -8;
// Codes no transport of this build returns; the library maps them all the same. All that
// is known of -3 and -5 is that the library reports both as kTransportRetry (the caller
// may try again), and of -9 that it reports it as kTransportDetail.
constexpr int kTransportRetryableA = -3;
constexpr int kTransportRetryableB = -5;
constexpr int kTransportNoRequest = -6;  // Dispatch without a request
constexpr int kTransportDetailed = -9;

// Marks in ZymIoRequest::flags. The transports read only kRequestGeneration3; the library
// sets the others by command code for a transport that tells those commands apart.
constexpr uint32_t kRequestHttpTunnel = 0x1;
constexpr uint32_t kRequestReservedRaw = 0x4;  // commands 0xEC and 0xED
constexpr uint32_t kRequestRaw = 0x8;          // the raw transaction 0xEE, and 0xEC
constexpr uint32_t kRequestGeneration3 = 0x10;

// One transaction's request, filled by the library and handed to every transport operation.
struct ZymIoRequest {
    uint32_t timeoutMs = 60000;  // idle budget: consecutive milliseconds without progress
    uint32_t flags = 0;
    const uint8_t* sendData = nullptr;
    int32_t sendLength = 0;
    uint8_t* recvData = nullptr;
    int32_t recvCapacity = 0;
    int32_t status = 0;
    // Completeness test: -1 while more bytes are needed, another negative value when the
    // bytes are not a reply, else the reply's total length.
    std::function<int32_t(uint8_t* bytes, int32_t count)> expectedLength;
    std::function<uint8_t(const uint8_t* bytes, int32_t count)> checksum;
};

class ZymInterface {
public:
    virtual ~ZymInterface() = default;

    // Sends sendLength bytes in one device request; bytes accepted or negative.
    [[nodiscard]] virtual int WriteChunk(ZymIoRequest& request);
    // Reads at most recvCapacity bytes; bytes read, 0 when nothing waits, negative on failure.
    [[nodiscard]] virtual int ReadChunk(ZymIoRequest& request);
    // One whole command: lock, send, collect the complete reply, unlock. Returns the
    // reply length or a negative transport code.
    [[nodiscard]] virtual int Transact(ZymIoRequest& request);
    // Largest chunk one device request carries.
    virtual int MaxTransferSize() const = 0;
    virtual int NativeHandle() const = 0;
    // Waits without time limit for the transport's system-wide mutex.
    virtual void Lock() {}
    virtual void Unlock() {}
};

// Size of the buffer a transaction collects its reply in.
constexpr int kTransportReceiveBuffer = 196608;

// The phases every chunked transport shares. Both spend the request's idle budget
// (IdleBudget: short waits at first, growing to 10 ms) and restore it after every chunk
// that moved.

// Writes the request in chunks of at most maxChunk bytes; a chunk that is not taken is
// offered again after an idle wait. Returns the bytes written, or kTransportNotWritten once the budget is
// spent (at once when gone() says the device went away).
[[nodiscard]] int WriteInChunks(ZymIoRequest& request, int maxChunk,
                                const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                                const std::function<bool()>& gone = nullptr);
// The same with chunks cut by chunkLength(bytes left, count left) instead.
using ChunkLength = std::function<int32_t(const uint8_t* bytes, int32_t count)>;
[[nodiscard]] int WriteInChunks(ZymIoRequest& request, const ChunkLength& chunkLength,
                                const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                                const std::function<bool()>& gone);

// Reads chunks until the completeness test is satisfied. The miniport reports every byte
// it collected; the SAS channel the frame's own length (countExpected). A failed read
// returns readFailure (also stored in status), or the chunk's own code when that is 0.
// waitForBytes, when the channel has one, waits until bytes may be there to read (at most
// the time given); without it the waits between reads are plain sleeps.
struct ReplyPolicy {
    int maxChunk;
    bool countExpected;
    int readFailure;
    std::function<void(std::chrono::microseconds)> waitForBytes = nullptr;
};
[[nodiscard]] int CollectReply(ZymIoRequest& request, const ReplyPolicy& policy,
                               const std::function<int(ZymIoRequest& chunk)>& readChunk);

// The two phases one after the other, as the miniport, NVMe and serial transports run
// them: chunks of at most maxChunk written, then every byte collected (a failed read is
// kTransportReadFailed; waitForBytes as in ReplyPolicy).
[[nodiscard]] int WriteThenCollect(ZymIoRequest& request, int maxChunk,
                                   const std::function<int(ZymIoRequest& chunk)>& writeChunk,
                                   const std::function<int(ZymIoRequest& chunk)>& readChunk,
                                   const std::function<bool()>& gone,
                                   std::function<void(std::chrono::microseconds)> waitForBytes = nullptr);
