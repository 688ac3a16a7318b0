/*
 * Carries controller messages through the SCSI miniport control request of a PCI miniport driver
 * or a SAS driver. Each message is a SrbIoControl header plus payload, built and parsed by
 * Request, which every other method uses. OpenPort must succeed before any transfer: it opens the
 * port device, requires the probe to answer kSrbPresent, then creates the per-port named mutex.
 * Transact holds that mutex for a whole exchange and first calls ReopenWhenGone. The MSR variant
 * resets the channel, writes, then collects the reply through WriteThenCollect; the SAS variant
 * resends the request on every poll through CollectReply.
 */
#include "WinZymIoctlInterface.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Clock.h"

namespace {
constexpr uint32_t kMiniportTimeout = 10000;
constexpr uint32_t kSasDataTimeout = 300;
constexpr uint32_t kSasProbeTimeout = 10;
// A refused write is reissued at once, but only for this long; after that it counts
// as a failed write against the transaction's budget, so a driver that never takes the
// bytes cannot hold the transaction forever.
constexpr auto kRefusedWriteWindow = std::chrono::milliseconds(10);
}  // namespace

// Copies at most eight signature bytes and no terminator; a shorter signature such as "ZYMMSR"
// (six bytes) leaves the last two bytes zero from m_signature's initialiser.
WinZymIoctlBase::WinZymIoctlBase(const char* signature, const char* mutexPrefix, uint32_t probeCode,
                                 uint32_t probeTimeout)
    : m_mutexPrefix(mutexPrefix), m_probeCode(probeCode), m_probeTimeout(probeTimeout) {
    std::memcpy(m_signature.data(), signature, std::min<size_t>(strlen(signature), 8));
}

bool WinZymIoctlBase::Request(uint32_t code, uint32_t timeout, const uint8_t* data, uint32_t dataLength,
                              uint32_t requestLength, SrbIoControl& header, uint8_t* out, size_t outCapacity,
                              size_t& outLength) {
    // The input is always header plus requestLength zero-filled bytes, and data longer than
    // requestLength is cut: with requestLength 1031 and 10 data bytes, 1059 bytes go out, the last
    // 1021 of them zero.
    std::vector<uint8_t> in(sizeof(SrbIoControl) + requestLength, 0);
    SrbIoControl request{};
    request.headerLength = sizeof(SrbIoControl);
    std::memcpy(request.signature, m_signature.data(), 8);
    request.timeout = timeout;
    request.controlCode = code;
    request.length = requestLength;
    std::memcpy(in.data(), &request, sizeof(request));
    if (dataLength > 0) {
        std::memcpy(in.data() + sizeof(SrbIoControl), data, std::min(dataLength, requestLength));
    }
    std::vector<uint8_t> reply(sizeof(SrbIoControl) + outCapacity, 0);
    size_t returned = 0;
    uint32_t error = 0;
    // A reply shorter than the header cannot be read back, so it fails the same way as a refused
    // call.
    if (!m_device.IoControl(platform::kIoctlScsiMiniport, in.data(), in.size(), reply.data(), reply.size(),
                            returned, error) ||
        returned < sizeof(SrbIoControl)) {
        return false;
    }
    std::memcpy(&header, reply.data(), sizeof(header));
    // Delivered bytes are bounded by the driver's stated length, by what actually arrived and by
    // the caller's room: header.length 2000, 528 bytes returned and capacity 1031 give 500.
    size_t delivered = std::min<size_t>({header.length, returned - sizeof(SrbIoControl), outCapacity});
    if (out != nullptr && delivered > 0) {
        std::memcpy(out, reply.data() + sizeof(SrbIoControl), delivered);
    }
    outLength = delivered;
    return true;
}

bool WinZymIoctlBase::OpenPort(int portNumber) {
    char device[32];
    snprintf(device, sizeof(device), "%s%d", "scsi", portNumber);
    if (!m_device.Open(device)) {
        return false;
    }
    SrbIoControl header{};
    size_t length = 0;
    // The probe carries no payload; only a kSrbPresent return code accepts the port, and the
    // device is closed otherwise so that a false result leaves nothing open.
    if (!Request(m_probeCode, m_probeTimeout, nullptr, 0, 0, header, nullptr, 0, length) ||
        header.returnCode != zym::kSrbPresent) {
        m_device.Close();
        return false;
    }
    char mutexName[64];
    // The name ends with the port number, so each port has its own lock.
    snprintf(mutexName, sizeof(mutexName), "%s%d", m_mutexPrefix.c_str(), portNumber);
    if (!m_mutex.Create(mutexName)) {
        m_device.Close();
        return false;
    }
    return true;
}

void WinZymIoctlBase::ReopenWhenGone() {
    // Nothing happens while the device is still present or when reopening fails.
    if (!m_device.Gone() || !m_device.Reopen()) {
        return;
    }
    SrbIoControl header{};
    size_t length = 0;
    if (!Request(m_probeCode, m_probeTimeout, nullptr, 0, 0, header, nullptr, 0, length) ||
        header.returnCode != zym::kSrbPresent) {
        // Something else answers under that name: stay away from it.
        m_device.Abandon();
    }
}

WinZymMSRIoctlInterface::WinZymMSRIoctlInterface()
    : WinZymIoctlBase("ZYMMSR", "Global\\SynIoctlMutex", zym::kMiniportProbe, kMiniportTimeout) {}

int WinZymMSRIoctlInterface::WriteChunk(ZymIoRequest& request) {
    uint32_t length = static_cast<uint32_t>(std::min(request.sendLength, kMaxTransfer));
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        SrbIoControl header{};
        size_t returned = 0;
        if (!Request(zym::kMiniportWrite, kMiniportTimeout, request.sendData, length, length, header, nullptr,
                     0, returned)) {
            return -1;
        }
        // Return code 1 means the bytes were taken; any other code counts as refused, and the same
        // bytes are sent again until kRefusedWriteWindow has passed since the first attempt.
        if (header.returnCode == 1) {
            return static_cast<int>(length);
        }
        if (std::chrono::steady_clock::now() - start >= kRefusedWriteWindow) {
            // Zero sends WriteInChunks into its idle wait instead of failing the transaction at
            // once.
            return 0;
        }
    }
}

int WinZymMSRIoctlInterface::ReadChunk(ZymIoRequest& request) {
    SrbIoControl header{};
    size_t returned = 0;
    // A negative capacity becomes zero, so Request copies nothing into recvData.
    size_t capacity = static_cast<size_t>(std::max(request.recvCapacity, 0));
    if (!Request(zym::kMiniportRead, kMiniportTimeout, nullptr, 0, kMaxTransfer, header, request.recvData,
                 capacity, returned)) {
        return -1;
    }
    return static_cast<int>(returned);
}

int WinZymMSRIoctlInterface::Transact(ZymIoRequest& request) {
    Lock();
    ReopenWhenGone();
    SrbIoControl header{};
    size_t ignored = 0;
    // The second reset is sent only when the first one went through.
    if (Request(zym::kMiniportFirstReset, kMiniportTimeout, nullptr, 0, kMaxTransfer, header, nullptr, 0,
                ignored)) {
        // A failed second reset shows in the write that follows, which the transaction's
        // budget already accounts for.
        (void)Request(zym::kMiniportSecondReset, kMiniportTimeout, nullptr, 0, kMaxTransfer, header, nullptr,
                      0, ignored);
    }
    // The mutex stays held across both the write and the reply, so no other holder of the same
    // named lock can interleave a message on this port.
    int result = WriteThenCollect(
        request, kMaxTransfer, [this](ZymIoRequest& chunk) { return WriteChunk(chunk); },
        [this](ZymIoRequest& chunk) { return ReadChunk(chunk); }, [this] { return m_device.Gone(); });
    Unlock();
    return result;
}

WinZymSASIoctlInterface::WinZymSASIoctlInterface()
    : WinZymIoctlBase("ZYMSAS", "Global\\SynIoctlSASMutex", zym::kSasProbe, kSasProbeTimeout) {}

int WinZymSASIoctlInterface::ReadChunk(ZymIoRequest& request) {
    SrbIoControl header{};
    size_t returned = 0;
    uint32_t length = static_cast<uint32_t>(std::min(request.sendLength, kMaxTransfer));
    size_t capacity = static_cast<size_t>(std::max(request.recvCapacity, 0));
    if (!Request(zym::kSasTransfer, kSasDataTimeout, request.sendData, length, kMaxTransfer, header,
                 request.recvData, std::min<size_t>(capacity, kMaxTransfer), returned)) {
        return -1;
    }
    // Return code 1 sets status 0, code 6 sets -11, and any other code sets -12 and fails the
    // read.
    if (header.returnCode == 1) {
        request.status = 0;
    } else if (header.returnCode == 6) {
        request.status = -11;
    } else {
        request.status = -12;
        return -1;
    }
    return static_cast<int>(returned);
}

int WinZymSASIoctlInterface::WriteChunk(ZymIoRequest& request) {
    // A write is a transfer whose reply is discarded: with capacity 0 nothing is copied into the
    // buffer, the outcome is ignored, and the full send length is always reported as written.
    ZymIoRequest probe = request;
    uint8_t discard[kMaxTransfer];
    probe.recvData = discard;
    probe.recvCapacity = 0;
    ReadChunk(probe);
    return request.sendLength;
}

int WinZymSASIoctlInterface::Transact(ZymIoRequest& request) {
    Lock();
    ReopenWhenGone();
    // Every poll sends the request again (cut at one transfer); the driver answers it
    // with the next reply bytes.
    int result = CollectReply(request, {kMaxTransfer, true, 0}, [this, &request](ZymIoRequest& chunk) {
        chunk.sendData = request.sendData;
        chunk.sendLength = std::min(request.sendLength, kMaxTransfer);
        int count = ReadChunk(chunk);
        request.status = chunk.status;
        return count;
    });
    Unlock();
    return result;
}
