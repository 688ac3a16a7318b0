/*
 * Converts SCSI and NVMe pass-through requests, results and queries to and from fixed byte
 * layouts, with 32-bit fields little-endian through Put32 and Get32. Each encoder sizes its vector
 * once for header plus trailing data and fills it in place. Each decoder checks the record length
 * and the length fields against the bytes received before it reads any field. DecodeScsiRequest
 * differs: it fills request first and only then checks that the data matches the direction, so a
 * false result can leave request partly written.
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

constexpr size_t kScsiRequestHeader = 32;
constexpr size_t kScsiResultHeader = 44;
constexpr size_t kNvmeQuerySize = 20;
constexpr size_t kNvmeCommandHeader = 20;

}  // namespace

std::vector<uint8_t> EncodeScsiRequest(const ScsiRequest& request) {
    // Sized once for header and data: no growth afterwards.
    size_t dataLength = request.dataIn ? 0 : request.dataOut.size();
    std::vector<uint8_t> bytes(kScsiRequestHeader + dataLength, 0);
    bytes[0] = request.path;
    bytes[1] = request.target;
    bytes[2] = request.lun;
    bytes[3] = request.cdbLength;
    // The CDB area is bytes 4 to 19, 16 bytes, whatever cdbLength says.
    std::copy(request.cdb.begin(), request.cdb.end(), bytes.begin() + 4);
    Put32(bytes, 20, request.dataIn ? 1 : 0);
    Put32(bytes, 24, request.transferLength);
    Put32(bytes, 28, request.timeoutSeconds);
    std::copy_n(request.dataOut.begin(), dataLength, bytes.begin() + kScsiRequestHeader);
    return bytes;
}

bool DecodeScsiRequest(const std::vector<uint8_t>& bytes, ScsiRequest& request) {
    // cdbLength must be 1 to 16, matching the 16-byte CDB area.
    if (bytes.size() < kScsiRequestHeader || bytes[3] == 0 || bytes[3] > 16) {
        return false;
    }
    request.path = bytes[0];
    request.target = bytes[1];
    request.lun = bytes[2];
    request.cdbLength = bytes[3];
    std::copy(bytes.begin() + 4, bytes.begin() + 20, request.cdb.begin());
    request.dataIn = Get32(bytes, 20) != 0;
    request.transferLength = Get32(bytes, 24);
    request.timeoutSeconds = Get32(bytes, 28);
    request.dataOut.assign(bytes.begin() + kScsiRequestHeader, bytes.end());
    // A data-out request may carry up to transferLength bytes: 40 bytes after the header with
    // transferLength 32 fails, and any trailing bytes on a data-in request fail.
    return request.dataIn ? request.dataOut.empty() : request.dataOut.size() <= request.transferLength;
}

std::vector<uint8_t> EncodeScsiResult(const ScsiResult& result) {
    std::vector<uint8_t> bytes(kScsiResultHeader + result.dataIn.size(), 0);
    bytes[0] = result.status;
    // The sense length is clamped so a decoder's check against kSenseSize passes; the sense bytes
    // occupy 8 to 39.
    Put32(bytes, 4, std::min<uint32_t>(result.senseLength, kSenseSize));
    std::copy(result.sense.begin(), result.sense.end(), bytes.begin() + 8);
    Put32(bytes, 40, static_cast<uint32_t>(result.dataIn.size()));
    std::copy(result.dataIn.begin(), result.dataIn.end(), bytes.begin() + kScsiResultHeader);
    return bytes;
}

bool DecodeScsiResult(const std::vector<uint8_t>& bytes, ScsiResult& result) {
    // The data length at 40 must equal the bytes past the header: 54 bytes need the value 10.
    if (bytes.size() < kScsiResultHeader || Get32(bytes, 40) != bytes.size() - kScsiResultHeader ||
        Get32(bytes, 4) > kSenseSize) {
        return false;
    }
    result.status = bytes[0];
    result.senseLength = Get32(bytes, 4);
    std::copy(bytes.begin() + 8, bytes.begin() + 40, result.sense.begin());
    result.dataIn.assign(bytes.begin() + kScsiResultHeader, bytes.end());
    return true;
}

std::vector<uint8_t> EncodeNvmeQuery(const NvmeQuery& query) {
    std::vector<uint8_t> bytes(kNvmeQuerySize, 0);
    Put32(bytes, 0, query.propertyId);
    Put32(bytes, 4, query.dataType);
    Put32(bytes, 8, query.requestValue);
    Put32(bytes, 12, query.dataOffset);
    Put32(bytes, 16, query.dataLength);
    return bytes;
}

bool DecodeNvmeQuery(const std::vector<uint8_t>& bytes, NvmeQuery& query) {
    if (bytes.size() != kNvmeQuerySize) {
        return false;
    }
    query.propertyId = Get32(bytes, 0);
    query.dataType = Get32(bytes, 4);
    query.requestValue = Get32(bytes, 8);
    query.dataOffset = Get32(bytes, 12);
    query.dataLength = Get32(bytes, 16);
    return true;
}

std::vector<uint8_t> EncodeNvmeQueryReply(uint16_t vendorId) {
    std::vector<uint8_t> bytes(kNvmeQueryReplySize, 0);
    Put32(bytes, kNvmeQueryReplyVersion, kNvmeDescriptorVersion);
    Put32(bytes, kNvmeQueryReplySizeField, kNvmeDescriptorVersion);
    Put32(bytes, 8, 3);  // NVMe
    Put32(bytes, 12, 1);
    Put32(bytes, 16, 1);
    Put32(bytes, kNvmeQueryReplyDataOffset, kNvmeDataOffset);
    Put32(bytes, kNvmeQueryReplyDataLength, kNvmeIdentifySize);
    // The vendor ID is written as 16 bits at the reply's data position; the rest of the data stays
    // zero.
    WriteLe16(bytes.data() + kNvmeQueryReplyData, vendorId);
    return bytes;
}

std::vector<uint8_t> EncodeNvmeCommand(const NvmeCommand& command) {
    std::vector<uint8_t> bytes(kNvmeCommandHeader + command.data.size(), 0);
    bytes[0] = command.opcode;
    Put32(bytes, 4, command.cdw10);
    Put32(bytes, 8, command.cdw11);
    Put32(bytes, 12, command.timeoutSeconds);
    Put32(bytes, 16, static_cast<uint32_t>(command.data.size()));
    std::copy(command.data.begin(), command.data.end(), bytes.begin() + kNvmeCommandHeader);
    return bytes;
}

bool DecodeNvmeCommand(const std::vector<uint8_t>& bytes, NvmeCommand& command) {
    // As with SCSI results, the stored data length must match the trailing bytes exactly, so a
    // 20-byte record needs 0 there.
    if (bytes.size() < kNvmeCommandHeader || Get32(bytes, 16) != bytes.size() - kNvmeCommandHeader) {
        return false;
    }
    command.opcode = bytes[0];
    command.cdw10 = Get32(bytes, 4);
    command.cdw11 = Get32(bytes, 8);
    command.timeoutSeconds = Get32(bytes, 12);
    command.data.assign(bytes.begin() + kNvmeCommandHeader, bytes.end());
    return true;
}

}  // namespace zym
