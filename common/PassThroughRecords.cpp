/*
 * Turns the SCSI and NVMe pass-through records into flat byte buffers and back: each Encode writes
 * a fixed header of one-byte and 32-bit fields at the offsets below, followed by the variable
 * data, and each Decode checks the buffer's size and length words before it fills the record.
 * Put32 and Get32 do not check bounds, so every Encode sizes its vector before writing and every
 * Decode tests the buffer length first. The NVMe query reply has no decoder; EncodeNvmeQueryReply
 * builds a fixed 4144-byte reply around a vendor id.
 */
#include "PassThroughRecords.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"

namespace zym {

namespace {

// Callers check the record's length before they read a field.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    WriteLe32(bytes.data() + at, value);
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return ReadLe32(bytes.data() + at);
}

// SCSI request: address, CDB, then direction, transfer length and timeout; data follows.
constexpr size_t kScsiPath = 0;
constexpr size_t kScsiTarget = 1;
constexpr size_t kScsiLun = 2;
constexpr size_t kScsiCdbLength = 3;
constexpr size_t kScsiCdb = 4;  // 16 bytes, the CDB padded with zeros
constexpr size_t kScsiDataIn = 20;
constexpr size_t kScsiTransferLength = 24;
constexpr size_t kScsiTimeout = 28;
constexpr size_t kScsiRequestHeader = 32;
// The 16-byte CDB area must end exactly where the direction word starts.
static_assert(kScsiCdb + 16 == kScsiDataIn);

// SCSI result: status, sense length, the sense bytes, the data length; data follows.
constexpr size_t kScsiResultStatus = 0;
constexpr size_t kScsiResultSenseLength = 4;
constexpr size_t kScsiResultSense = 8;
constexpr size_t kScsiResultDataLength = 40;
constexpr size_t kScsiResultHeader = 44;
// The sense area is kSenseSize, 32 bytes, so it ends exactly at the data-length word at byte 40.
static_assert(kScsiResultSense + kSenseSize == kScsiResultDataLength);

// Storage property query.
constexpr size_t kQueryPropertyId = 0;
constexpr size_t kQueryDataType = 4;
constexpr size_t kQueryRequestValue = 8;
constexpr size_t kQueryDataOffset = 12;
constexpr size_t kQueryDataLength = 16;
// A query is only these five words, which is why DecodeNvmeQuery wants exactly 20 bytes.
constexpr size_t kNvmeQuerySize = 20;

// The NVMe part of the query reply, from byte 8: protocol, data type, request value.
constexpr size_t kNvmeReplyProtocol = 8;
constexpr size_t kNvmeReplyDataType = 12;
constexpr size_t kNvmeReplyRequestValue = 16;
constexpr uint32_t kProtocolNvme = 3;
constexpr uint32_t kNvmeDataTypeIdentify = 1;
constexpr uint32_t kNvmeIdentifyController = 1;

// NVMe command: opcode, two command words, timeout, data length; data follows.
constexpr size_t kNvmeOpcode = 0;
constexpr size_t kNvmeCdw10 = 4;
constexpr size_t kNvmeCdw11 = 8;
constexpr size_t kNvmeTimeout = 12;
constexpr size_t kNvmeDataLength = 16;
constexpr size_t kNvmeCommandHeader = 20;

}  // namespace

std::vector<uint8_t> EncodeScsiRequest(const ScsiRequest& request) {
    // Sized once for header and data: no growth afterwards.
    size_t dataLength = request.dataIn ? 0 : request.dataOut.size();
    // A data-in request carries no data bytes, so its dataOut is left out and the buffer is just
    // the 32-byte header.
    std::vector<uint8_t> bytes(kScsiRequestHeader + dataLength, 0);
    bytes[kScsiPath] = request.path;
    bytes[kScsiTarget] = request.target;
    bytes[kScsiLun] = request.lun;
    bytes[kScsiCdbLength] = request.cdbLength;
    // All 16 CDB bytes are copied whatever cdbLength says; the length byte tells the receiver how
    // many of them count.
    std::copy(request.cdb.begin(), request.cdb.end(), bytes.begin() + kScsiCdb);
    Put32(bytes, kScsiDataIn, request.dataIn ? 1 : 0);
    Put32(bytes, kScsiTransferLength, request.transferLength);
    Put32(bytes, kScsiTimeout, request.timeoutSeconds);
    std::copy_n(request.dataOut.begin(), dataLength, bytes.begin() + kScsiRequestHeader);
    return bytes;
}

bool DecodeScsiRequest(const std::vector<uint8_t>& bytes, ScsiRequest& request) {
    // A CDB length of 0 or above 16 cannot describe the 16-byte area and is refused before any
    // field is read.
    if (bytes.size() < kScsiRequestHeader || bytes[kScsiCdbLength] == 0 || bytes[kScsiCdbLength] > 16) {
        return false;
    }
    request.path = bytes[kScsiPath];
    request.target = bytes[kScsiTarget];
    request.lun = bytes[kScsiLun];
    request.cdbLength = bytes[kScsiCdbLength];
    std::copy(bytes.begin() + kScsiCdb, bytes.begin() + kScsiDataIn, request.cdb.begin());
    request.dataIn = Get32(bytes, kScsiDataIn) != 0;
    request.transferLength = Get32(bytes, kScsiTransferLength);
    request.timeoutSeconds = Get32(bytes, kScsiTimeout);
    request.dataOut.assign(bytes.begin() + kScsiRequestHeader, bytes.end());
    // A data-in request must carry no data, and a data-out request at most transferLength bytes:
    // 40 bytes with transferLength 32 fail. The record's fields are already overwritten when this
    // returns false.
    return request.dataIn ? request.dataOut.empty() : request.dataOut.size() <= request.transferLength;
}

std::vector<uint8_t> EncodeScsiResult(const ScsiResult& result) {
    std::vector<uint8_t> bytes(kScsiResultHeader + result.dataIn.size(), 0);
    // The status takes one byte; bytes 1 to 3 of its word stay zero.
    bytes[kScsiResultStatus] = result.status;
    // A sense length above 32 is written as 32, so the sense-length check in DecodeScsiResult
    // accepts what this writes.
    Put32(bytes, kScsiResultSenseLength, std::min<uint32_t>(result.senseLength, kSenseSize));
    // All 32 sense bytes are copied even when senseLength is shorter.
    std::copy(result.sense.begin(), result.sense.end(), bytes.begin() + kScsiResultSense);
    Put32(bytes, kScsiResultDataLength, static_cast<uint32_t>(result.dataIn.size()));
    std::copy(result.dataIn.begin(), result.dataIn.end(), bytes.begin() + kScsiResultHeader);
    return bytes;
}

bool DecodeScsiResult(const std::vector<uint8_t>& bytes, ScsiResult& result) {
    // The data-length word must match the bytes after the 44-byte header exactly: a 50-byte result
    // needs 6 there.
    if (bytes.size() < kScsiResultHeader ||
        Get32(bytes, kScsiResultDataLength) != bytes.size() - kScsiResultHeader ||
        Get32(bytes, kScsiResultSenseLength) > kSenseSize) {
        return false;
    }
    result.status = bytes[kScsiResultStatus];
    result.senseLength = Get32(bytes, kScsiResultSenseLength);
    // Sense bytes beyond senseLength are kept as they arrived.
    std::copy(bytes.begin() + kScsiResultSense, bytes.begin() + kScsiResultDataLength, result.sense.begin());
    result.dataIn.assign(bytes.begin() + kScsiResultHeader, bytes.end());
    return true;
}

std::vector<uint8_t> EncodeNvmeQuery(const NvmeQuery& query) {
    std::vector<uint8_t> bytes(kNvmeQuerySize, 0);
    Put32(bytes, kQueryPropertyId, query.propertyId);
    Put32(bytes, kQueryDataType, query.dataType);
    Put32(bytes, kQueryRequestValue, query.requestValue);
    Put32(bytes, kQueryDataOffset, query.dataOffset);
    Put32(bytes, kQueryDataLength, query.dataLength);
    return bytes;
}

bool DecodeNvmeQuery(const std::vector<uint8_t>& bytes, NvmeQuery& query) {
    if (bytes.size() != kNvmeQuerySize) {
        return false;
    }
    query.propertyId = Get32(bytes, kQueryPropertyId);
    query.dataType = Get32(bytes, kQueryDataType);
    query.requestValue = Get32(bytes, kQueryRequestValue);
    query.dataOffset = Get32(bytes, kQueryDataOffset);
    query.dataLength = Get32(bytes, kQueryDataLength);
    return true;
}

std::vector<uint8_t> EncodeNvmeQueryReply(uint16_t vendorId) {
    // Every byte not set below stays zero, including the sub-value, the reserved words and the
    // rest of the 4096-byte identify data after the 16-bit vendor id at byte 48.
    std::vector<uint8_t> bytes(kNvmeQueryReplySize, 0);
    Put32(bytes, kNvmeQueryReplyVersion, kNvmeDescriptorVersion);
    Put32(bytes, kNvmeQueryReplySizeField, kNvmeDescriptorVersion);
    Put32(bytes, kNvmeReplyProtocol, kProtocolNvme);
    Put32(bytes, kNvmeReplyDataType, kNvmeDataTypeIdentify);
    Put32(bytes, kNvmeReplyRequestValue, kNvmeIdentifyController);
    Put32(bytes, kNvmeQueryReplyDataOffset, kNvmeDataOffset);
    Put32(bytes, kNvmeQueryReplyDataLength, kNvmeIdentifySize);
    WriteLe16(bytes.data() + kNvmeQueryReplyData, vendorId);
    return bytes;
}

std::vector<uint8_t> EncodeNvmeCommand(const NvmeCommand& command) {
    // Unlike a SCSI request, a command always carries its data, and its data-length word is that
    // data's size.
    std::vector<uint8_t> bytes(kNvmeCommandHeader + command.data.size(), 0);
    bytes[kNvmeOpcode] = command.opcode;
    Put32(bytes, kNvmeCdw10, command.cdw10);
    Put32(bytes, kNvmeCdw11, command.cdw11);
    Put32(bytes, kNvmeTimeout, command.timeoutSeconds);
    Put32(bytes, kNvmeDataLength, static_cast<uint32_t>(command.data.size()));
    std::copy(command.data.begin(), command.data.end(), bytes.begin() + kNvmeCommandHeader);
    return bytes;
}

bool DecodeNvmeCommand(const std::vector<uint8_t>& bytes, NvmeCommand& command) {
    if (bytes.size() < kNvmeCommandHeader ||
        Get32(bytes, kNvmeDataLength) != bytes.size() - kNvmeCommandHeader) {
        return false;
    }
    command.opcode = bytes[kNvmeOpcode];
    command.cdw10 = Get32(bytes, kNvmeCdw10);
    command.cdw11 = Get32(bytes, kNvmeCdw11);
    command.timeoutSeconds = Get32(bytes, kNvmeTimeout);
    command.data.assign(bytes.begin() + kNvmeCommandHeader, bytes.end());
    return true;
}

}  // namespace zym
