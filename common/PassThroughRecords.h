// The neutral records of SCSI and NVMe pass-through on the device channel: what the
// Windows pass-through structures carry, without their pointers. docs/device-channel.md
// has the byte layout; the transports, the simulator's devices and the kernel device
// backend use these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zym {

// The maker's PCI vendor id: an NVMe controller of ours reports it in its identify data.
constexpr uint16_t kMakerPciVendorId = 0x1D5A;

constexpr uint32_t kIoctlScsiPassThroughDirect = 0x0004D014;
constexpr uint32_t kIoctlStorageQueryProperty = 0x002D1400;
constexpr uint32_t kIoctlStorageProtocolCommand = 0x002DD3C0;

constexpr size_t kSenseSize = 32;
// Fixed-format sense as the controller's SCSI device gives it: a check condition names
// the controller's status character as the additional sense code; sense key 0xF0 marks a
// command the device could not run.
constexpr size_t kSenseResponseCode = 0;
constexpr size_t kSenseKey = 2;
constexpr size_t kSenseAdditionalLength = 7;
constexpr size_t kSenseAdditionalCode = 12;
constexpr uint8_t kSenseFixedCurrent = 0x70;
constexpr uint8_t kSenseFixedDeferred = 0x71;
constexpr uint8_t kSenseKeyNotRun = 0xF0;
constexpr uint32_t kSenseFixedLength = 18;
constexpr uint8_t kScsiStatusGood = 0;
constexpr uint8_t kScsiStatusCheckCondition = 2;

struct ScsiRequest {
    uint8_t path = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t cdbLength = 10;
    std::array<uint8_t, 16> cdb{};
    bool dataIn = true;
    uint32_t transferLength = 0;  // in: the most the device may return
    uint32_t timeoutSeconds = 0;
    std::vector<uint8_t> dataOut;  // out: the bytes for the device
};

struct ScsiResult {
    uint8_t status = 0;
    std::array<uint8_t, kSenseSize> sense{};
    uint32_t senseLength = 0;
    std::vector<uint8_t> dataIn;
};

std::vector<uint8_t> EncodeScsiRequest(const ScsiRequest& request);
bool DecodeScsiRequest(const std::vector<uint8_t>& bytes, ScsiRequest& request);
std::vector<uint8_t> EncodeScsiResult(const ScsiResult& result);
bool DecodeScsiResult(const std::vector<uint8_t>& bytes, ScsiResult& result);

// NVMe identify data through the storage property query.
constexpr uint32_t kNvmePropertyId = 49;
constexpr uint32_t kNvmeDescriptorVersion = 48;
constexpr uint32_t kNvmeDataOffset = 40;  // from the protocol-specific part, at byte 8
constexpr uint32_t kNvmeIdentifySize = 4096;
constexpr size_t kNvmeQueryReplySize = 8 + kNvmeDataOffset + kNvmeIdentifySize;  // 4144
// Fields of the query reply: the two version words, the data's offset and length in the
// protocol-specific part, and the identify data (the PCI vendor id first).
constexpr size_t kNvmeQueryReplyVersion = 0;
constexpr size_t kNvmeQueryReplySizeField = 4;
constexpr size_t kNvmeQueryReplyDataOffset = 24;
constexpr size_t kNvmeQueryReplyDataLength = 28;
constexpr size_t kNvmeQueryReplyData = 8 + kNvmeDataOffset;

struct NvmeQuery {
    uint32_t propertyId = kNvmePropertyId;
    uint32_t dataType = 1;      // identify
    uint32_t requestValue = 1;  // controller data
    uint32_t dataOffset = kNvmeDataOffset;
    uint32_t dataLength = kNvmeIdentifySize;
};

std::vector<uint8_t> EncodeNvmeQuery(const NvmeQuery& query);
bool DecodeNvmeQuery(const std::vector<uint8_t>& bytes, NvmeQuery& query);
// The reply: version, size, then the protocol-specific part (protocol type, data type,
// request value, sub-value, data offset, data length, two reserved words) and the data.
std::vector<uint8_t> EncodeNvmeQueryReply(uint16_t vendorId);

constexpr uint8_t kNvmeWriteRequest = 0xF1;
constexpr uint8_t kNvmeReadReply = 0xF2;
constexpr uint32_t kNvmeReadCdw10 = 0x00090000;

struct NvmeCommand {
    uint8_t opcode = 0;
    uint32_t cdw10 = 0;
    uint32_t cdw11 = 0;
    uint32_t timeoutSeconds = 10;
    std::vector<uint8_t> data;  // to the device (0xF1)
};

// A command's reply is its data area of exactly the length asked for: cdw11 bytes for a
// read, none for a write.
std::vector<uint8_t> EncodeNvmeCommand(const NvmeCommand& command);
bool DecodeNvmeCommand(const std::vector<uint8_t>& bytes, NvmeCommand& command);

}  // namespace zym
