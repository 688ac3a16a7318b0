/*
 * Device control requests travel one of two ways. With the simulator backend each request and
 * reply is one SOCK_SEQPACKET record over a Unix socket in the device root; with the kernel
 * backend, chosen at each Open, they go through a CKernelDevice. Both record kinds share a 16-byte
 * header of magic and three little-endian words, built by the Encode functions and checked by the
 * Decode ones that emulators also use. IoControl reads replies into a buffer made on first use and
 * kept afterwards. m_gone marks a peer that closed or reset, until a later Open clears it.
 */
#include "DeviceChannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ByteOrder.h"
#include "DeviceBackend.h"
#include "KernelDevice.h"
#include "PlatformPaths.h"

namespace platform {

namespace {
const uint8_t kRequestMagic[4] = {'Z', 'D', 'C', 'Q'};
const uint8_t kReplyMagic[4] = {'Z', 'D', 'C', 'R'};

// Both records: the magic, two little-endian words, then the length of what follows
// the header.
constexpr size_t kMagicAt = 0;
constexpr size_t kFirstWordAt = 4;   // request: control code; reply: success (1) or not
constexpr size_t kSecondWordAt = 8;  // request: output capacity; reply: error code
constexpr size_t kBodyLengthAt = 12;
static_assert(kBodyLengthAt + 4 == kDeviceChannelHeader);

// The record's body length when it is whole, or std::nullopt.
std::optional<uint32_t> WholeBodyLength(const ByteReader& record, const uint8_t (&magic)[4]) {
    // Rejects a record too short for the magic or length word, one with the wrong magic, or one
    // whose stated body length differs from the bytes after the header: a 20-byte record must
    // state 4.
    const uint8_t* actualMagic = record.Bytes(kMagicAt, sizeof(magic));
    std::optional<uint32_t> bodyLength = record.Le32(kBodyLengthAt);
    if (actualMagic == nullptr || !bodyLength || std::memcmp(actualMagic, magic, sizeof(magic)) != 0 ||
        *bodyLength != record.Size() - kDeviceChannelHeader) {
        return std::nullopt;
    }
    return bodyLength;
}
}  // namespace

std::string DevicePath(const std::string& deviceName) {
    return GetDeviceRoot() + deviceName;
}

std::vector<uint8_t> EncodeDeviceRequest(uint32_t code, const void* input, size_t inputLength,
                                         size_t outputCapacity) {
    std::vector<uint8_t> record(kRequestMagic, kRequestMagic + 4);
    // The words follow the magic in the order the decoder reads them: code, output capacity, body
    // length.
    AppendLe32(record, code);
    AppendLe32(record, static_cast<uint32_t>(outputCapacity));
    AppendLe32(record, static_cast<uint32_t>(inputLength));
    const auto* bytes = static_cast<const uint8_t*>(input);
    record.insert(record.end(), bytes, bytes + inputLength);
    return record;
}

bool DecodeDeviceRequest(const uint8_t* record, size_t length, DeviceRequest& request) {
    ByteReader reader(record, length);
    if (!WholeBodyLength(reader, kRequestMagic)) {
        return false;
    }
    // The header was read up to its length word above, so these two words are present.
    request.code = *reader.Le32(kFirstWordAt);
    request.outputCapacity = *reader.Le32(kSecondWordAt);
    // The body is every byte after the header; its size was already matched to the stated length.
    request.input.assign(record + kDeviceChannelHeader, record + length);
    return true;
}

std::vector<uint8_t> EncodeDeviceReply(const DeviceReply& reply) {
    std::vector<uint8_t> record(kReplyMagic, kReplyMagic + 4);
    AppendLe32(record, reply.success ? 1 : 0);
    AppendLe32(record, reply.error);
    AppendLe32(record, static_cast<uint32_t>(reply.output.size()));
    record.insert(record.end(), reply.output.begin(), reply.output.end());
    return record;
}

bool DecodeDeviceReply(const uint8_t* record, size_t length, DeviceReply& reply) {
    ByteReader reader(record, length);
    if (!WholeBodyLength(reader, kReplyMagic)) {
        return false;
    }
    // Any word other than 1 counts as failure.
    reply.success = *reader.Le32(kFirstWordAt) == 1;
    reply.error = *reader.Le32(kSecondWordAt);
    reply.output.assign(record + kDeviceChannelHeader, record + length);
    return true;
}

CDeviceChannel::CDeviceChannel() = default;

CDeviceChannel::~CDeviceChannel() {
    Close();
}

bool CDeviceChannel::Open(const std::string& deviceName) {
    // Close first drops any earlier socket or kernel device, so Open can switch devices. m_name is
    // kept even when this open fails, so Reopen can try again.
    Close();
    m_name = deviceName;
    if (SelectedDeviceBackend() == DeviceBackend::kKernel) {
        m_gone = false;
        auto kernel = std::make_unique<CKernelDevice>();
        if (!kernel->Open(deviceName)) {
            return false;
        }
        m_kernel = std::move(kernel);
        return true;
    }
    std::string path = DevicePath(deviceName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path exactly as long as the array is
    // refused; the copy below includes that NUL.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_gone = false;
    // SEQPACKET keeps record boundaries, so each send and recv below moves one whole record.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    m_socket = fd;
    return true;
}

bool CDeviceChannel::Reopen() {
    if (m_name.empty()) {
        return false;
    }
    std::string name = m_name;
    if (Open(name)) {
        return true;
    }
    // Still absent: the device counts as gone.
    Abandon();
    return false;
}

void CDeviceChannel::Abandon() {
    Close();
    m_gone = true;
}

bool CDeviceChannel::Gone() const {
    return m_gone || (m_kernel != nullptr && m_kernel->Gone());
}

void CDeviceChannel::Close() {
    // m_gone and m_name are left alone, so Gone still reports a removal after closing.
    m_kernel.reset();
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
}

bool CDeviceChannel::IoControl(uint32_t code, const void* input, size_t inputLength, void* output,
                               size_t outputCapacity, size_t& returned, uint32_t& error) {
    returned = 0;
    error = kErrorIoDevice;
    if (m_kernel) {
        return m_kernel->IoControl(code, static_cast<const uint8_t*>(input), inputLength,
                                   static_cast<uint8_t*>(output), outputCapacity, returned, error);
    }
    // An input that cannot fit in one record with its header is refused before sending: up to
    // 262128 bytes pass. A closed channel reports kErrorIoDevice, an oversized input
    // kErrorInvalidParameter.
    if (m_socket < 0 || inputLength + kDeviceChannelHeader > kDeviceChannelMaxRecord) {
        error = m_socket < 0 ? kErrorIoDevice : kErrorInvalidParameter;
        return false;
    }
    std::vector<uint8_t> request = EncodeDeviceRequest(code, input, inputLength, outputCapacity);
    if (send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        // Only errors meaning the peer end is gone mark the device removed; any other failure
        // leaves m_gone as it was.
        m_gone = m_gone || errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
        return false;
    }
    if (!m_record) {
        // Allocated uninitialised on the first request and reused by later requests and reopens;
        // only the received bytes are decoded.
        m_record = std::make_unique_for_overwrite<uint8_t[]>(kDeviceChannelMaxRecord);
    }
    ssize_t received;
    // Retried on EINTR, so a signal does not lose the reply still queued on the socket.
    do {
        received = recv(m_socket, m_record.get(), kDeviceChannelMaxRecord, 0);
    } while (received < 0 && errno == EINTR);
    // A zero-byte read is taken as the device closing its end, the same as a reset.
    if (received == 0 || (received < 0 && errno == ECONNRESET)) {
        m_gone = true;
    }
    DeviceReply reply;
    // A failed read or a malformed reply leaves error at kErrorIoDevice and returned at 0.
    if (received <= 0 || !DecodeDeviceReply(m_record.get(), static_cast<size_t>(received), reply)) {
        return false;
    }
    error = reply.error;
    // A device never hands back more than asked for; a broken one is cut here.
    size_t length = std::min(reply.output.size(), outputCapacity);
    if (length > 0) {
        std::memcpy(output, reply.output.data(), length);
    }
    returned = length;
    // Output and error are handed back even when the device reports failure.
    return reply.success;
}

}  // namespace platform
