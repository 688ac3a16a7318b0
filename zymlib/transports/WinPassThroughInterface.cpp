/*
 * Carries framed controller packets over Windows storage pass-through: as SCSI READ BUFFER and
 * WRITE BUFFER for WinScsiInterface, and as NVMe vendor commands for WinNvmeInterface. The SCSI
 * Transact sorts a packet by its command code. Tunnel packets are all written and then read back
 * through CollectReply. Read commands travel inside a READ BUFFER CDB, and the frame signature is
 * put back in front of the reply. Written commands go out with WRITE BUFFER and are answered by a
 * status frame built here. The SCSI device leaves out the 3-byte signature in both directions, and
 * each Transact holds Lock for its whole exchange.
 */
#include "WinPassThroughInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "Clock.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

namespace {

// These are the standard SCSI READ BUFFER and WRITE BUFFER opcodes, used with one mode and one
// buffer ID for every exchange.
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kBufferMode = 0x01;
constexpr uint8_t kBufferId = 0xF0;
// Every READ BUFFER and WRITE BUFFER asks for this many bytes; in Transact the body buffer has
// this size, so a read reply is at most this plus the signature.
constexpr uint32_t kTransferLength = 2048;
constexpr uint32_t kProbeLength = 512;
// Seconds: reads may wait up to a minute, while writes and both probes use the shorter timeout.
constexpr uint32_t kReadTimeout = 60;
constexpr uint32_t kWriteTimeout = 10;
// Ten NVMe read attempts with a pause between each two, so a failing read gives up after nine
// pauses.
constexpr int kNvmeReadAttempts = 10;
constexpr unsigned kNvmeRetryPauseMs = 100;
// The device takes and gives frames without their signature.
constexpr size_t kPrefixSize = sizeof(kFrameSignature);

const char* const kScsiProducts[] = {"Norla RAID Subsystem", "Norla JBOD Subsystem"};

// Bounds-checked byte access: an index at or past length, or any index when length is negative,
// yields 0, so a short packet fills CDB fields with zeros instead of reading beyond its end.
uint8_t At(const uint8_t* packet, int length, size_t index) {
    return index < static_cast<size_t>(std::max(length, 0)) ? packet[index] : 0;
}

// The command's data byte at, 0 past the packet's end.
uint8_t DataAt(const uint8_t* packet, int length, size_t at) {
    return At(packet, length, kFrameData + at);
}

struct CommandRange {
    uint8_t first;
    uint8_t last;
};

// Both bounds of each range are inclusive.
bool InRanges(uint8_t command, std::initializer_list<CommandRange> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [command](const CommandRange& range) {
        return command >= range.first && command <= range.last;
    });
}

// Commands whose reply is read at once with the command in the CDB. A disk pass-through
// whose first data byte names one of the written drive requests is written instead.
bool IsReadCommand(uint8_t command, uint8_t firstDataByte, uint8_t signedSubCommand) {
    // A disk pass-through whose first data byte is one of these falls through to IsWrittenCommand,
    // whose first range includes kCmdDiskPassThrough.
    static const uint8_t kWrittenPassThrough[] = {4, 8, 9, 16, 17};
    bool writtenPassThrough = std::find(std::begin(kWrittenPassThrough), std::end(kWrittenPassThrough),
                                        firstDataByte) != std::end(kWrittenPassThrough);
    // Signed commands count as reads for sub-commands from kSubRaidSetBitmap up, except
    // kSubWriteSettings16. So kSubSetHostAddress and kSubWriteSettings16 take the written path,
    // while kSubReadSettingsPage (0x40) is a read.
    return command == zym::kCmdInquiry ||
           InRanges(command, {{zym::kCmdEventHead, zym::kCmdEnclosure},
                              {zym::kCmdRaidSetInfo, zym::kCmdSystemInfo}}) ||
           (command == zym::kCmdDiskPassThrough && !writtenPassThrough) ||
           (command == zym::kCmdSigned && signedSubCommand >= zym::kSubRaidSetBitmap &&
            signedSubCommand != zym::kSubWriteSettings16);
}

// Commands written whole, answered by the device's status alone.
bool IsWrittenCommand(uint8_t command) {
    // Transact tests tunnels and reads first, so the first range here only catches the codes those
    // tests left between kCmdChangePassword and kCmdClearEvents, such as kCmdLogin and
    // kCmdSetTime.
    return InRanges(command, {{zym::kCmdChangePassword, zym::kCmdClearEvents},
                              {zym::kCmdCreateRaidSet, zym::kCmdRescueRaidSets},
                              {zym::kCmdCreateVolume, zym::kCmdVolumeCheck},
                              {zym::kCmdCreateHotSpare, zym::kCmdPassThroughDisk},
                              {zym::kCmdSetIpAddress, zym::kCmdSetDnsServer}});
}

// Packets whose data the device must see before it can answer: the tunnels.
bool IsTunnelCommand(uint8_t command) {
    return command == zym::kCmdHttpTunnel || command == zym::kCmdSnmpTunnel;
}

// Writes a whole 7-byte frame, so the caller must have room for it; status 'A' gives 5E 01 61 01
// 00 41 42.
void StatusFrame(uint8_t* out, uint8_t status) {
    std::vector<uint8_t> frame = BuildFrame({status});
    std::memcpy(out, frame.data(), frame.size());
}

}  // namespace

// In a read, only the command code and at most three data bytes reach the device, so each
// command's arguments are picked here and the rest of the packet is not sent.
std::array<uint8_t, 10> WinScsiInterface::ReadCdb(const uint8_t* packet, int length, bool generation3) {
    // READ BUFFER carries the command at byte 6 and up to three of its data bytes, the
    // first at byte 5 and on downwards.
    constexpr size_t kCdbCommand = 6;
    constexpr size_t kCdbArgument1 = 5;
    constexpr size_t kCdbArgument2 = 4;
    constexpr size_t kCdbArgument3 = 3;
    // Bytes 3 to 5 stay 0 for commands the switch does not name; byte 6 always gets the command
    // code.
    std::array<uint8_t, 10> cdb = {kReadBuffer, kBufferMode, kBufferId, 0, 0, 0, 0, 0x08, 0x00, 0};
    uint8_t command = At(packet, length, kFrameCode);
    cdb[kCdbCommand] = command;
    switch (command) {
        case zym::kCmdEventPage:
        case zym::kCmdRaidSetInfo:
        case zym::kCmdVolumeInfo:
            cdb[kCdbArgument1] = DataAt(packet, length, 0);
            break;
        case zym::kCmdDiskInfo:
            cdb[kCdbArgument1] = DataAt(packet, length, 0);  // slot
            // With the generation-3 flag the enclosure number is added; without it only the slot
            // is sent.
            if (generation3) {
                cdb[kCdbArgument2] = DataAt(packet, length, 1);  // enclosure
            }
            break;
        case zym::kCmdEnclosure:
            // Without the generation-3 flag an enclosure read sends the command code alone, and a
            // third byte is passed only for the kEnclosureSubSection sub-command.
            if (generation3) {
                cdb[kCdbArgument1] = DataAt(packet, length, 0);  // enclosure
                cdb[kCdbArgument2] = DataAt(packet, length, 1);  // sub-command
                if (DataAt(packet, length, 1) == zym::kEnclosureSubSection) {
                    cdb[kCdbArgument3] = DataAt(packet, length, 2);
                }
            }
            break;
        case zym::kCmdDiskPassThrough:
            // The three disk pass-through fields fill all argument bytes, taken from their
            // kDiskCommand offsets within the command data.
            cdb[kCdbArgument1] = DataAt(packet, length, zym::kDiskCommandMark);
            cdb[kCdbArgument2] = DataAt(packet, length, zym::kDiskCommandSlot);
            cdb[kCdbArgument3] = DataAt(packet, length, zym::kDiskCommandRequestLength);
            break;
        case zym::kCmdSigned:
            // The sub-command and page number both lie in the signed block; a packet of 17 bytes
            // or fewer yields page 0.
            cdb[kCdbArgument1] = DataAt(packet, length, zym::kSignedSubCommand);
            cdb[kCdbArgument2] = DataAt(packet, length, zym::kSignedPageNumber);
            break;
        default:
            break;
    }
    return cdb;
}

bool WinScsiInterface::PassThrough(const zym::ScsiRequest& request, zym::ScsiResult& result) {
    std::vector<uint8_t> in = zym::EncodeScsiRequest(request);
    std::vector<uint8_t> out(44 + request.transferLength);
    size_t returned = 0;
    uint32_t error = 0;
    if (!m_device.IoControl(zym::kIoctlScsiPassThroughDirect, in.data(), in.size(), out.data(), out.size(),
                            returned, error)) {
        return false;
    }
    // Only the bytes the driver reported are passed to the decoder.
    out.resize(returned);
    return zym::DecodeScsiResult(out, result);
}

zym::ScsiRequest WinScsiInterface::AddressedRequest() const {
    zym::ScsiRequest request;
    // m_address packs port, path, target and lun a byte each, with port highest; the port byte is
    // left out here, since the device was opened by port.
    request.path = static_cast<uint8_t>(m_address >> 16);
    request.target = static_cast<uint8_t>(m_address >> 8);
    request.lun = static_cast<uint8_t>(m_address);
    return request;
}

bool WinScsiInterface::Probe(uint32_t address) {
    // The address is kept even when the probe fails; Open then closes the device.
    m_address = address;
    zym::ScsiRequest request = AddressedRequest();
    const uint8_t cdb[10] = {kReadBuffer, kBufferMode,      kBufferId, 0,    0,
                             0,           zym::kCmdInquiry, 0x00,      0x80, 0x00};
    std::copy(std::begin(cdb), std::end(cdb), request.cdb.begin());
    request.transferLength = kProbeLength;
    request.timeoutSeconds = kWriteTimeout;
    zym::ScsiResult result;
    // The inquiry record follows the reply's length field.
    constexpr size_t kProductAt = kFrameCode - kPrefixSize + zym::kInquiryProduct;
    // kProductAt is kFrameCode less the 3 signature bytes the device leaves out, plus the product
    // offset; a reply too short to hold the whole product field fails the probe.
    if (!PassThrough(request, result) || result.status != zym::kScsiStatusGood ||
        result.dataIn.size() < kProductAt + zym::kInquiryProductSize) {
        return false;
    }
    // The fixed-size product field must match one of the known products byte for byte.
    for (const char* product : kScsiProducts) {
        if (std::memcmp(result.dataIn.data() + kProductAt, product, zym::kInquiryProductSize) == 0) {
            return true;
        }
    }
    return false;
}

bool WinScsiInterface::Open(int port, int path, int target, int lun) {
    // Each number must fit the byte it gets in the packed address.
    if (port < 0 || port > 255 || path < 0 || path > 255 || target < 0 || target > 255 || lun < 0 ||
        lun > 255) {
        return false;
    }
    if (!m_device.Open("scsi" + std::to_string(port))) {
        return false;
    }
    uint32_t address = static_cast<uint32_t>(port) << 24 | static_cast<uint32_t>(path) << 16 |
                       static_cast<uint32_t>(target) << 8 | static_cast<uint32_t>(lun);
    // The Global mutex name depends on the port alone, so every process opening that port shares
    // it; a failed probe or mutex closes the device again.
    if (!Probe(address) || !m_namedMutex.Create("Global\\SynScsiMutex" + std::to_string(port))) {
        m_device.Close();
        return false;
    }
    // This selects the named mutex in Lock and Unlock.
    m_named = true;
    return true;
}

bool WinScsiInterface::OpenPhysicalDrive(int drive) {
    if (drive < 0 || !m_device.Open("physicaldrive" + std::to_string(drive))) {
        return false;
    }
    // The vital product data page 0xC7 must answer before the controller probe is tried.
    zym::ScsiRequest inquiry;
    inquiry.cdbLength = 6;
    // This is a standard INQUIRY with the vital product data bit set.
    const uint8_t cdb[6] = {0x12, 0x01, 0xC7, 0x01, 0x80, 0x00};
    std::copy(std::begin(cdb), std::end(cdb), inquiry.cdb.begin());
    inquiry.transferLength = kProbeLength;
    inquiry.timeoutSeconds = kWriteTimeout;
    zym::ScsiResult result;
    // The controller probe then runs at path, target and lun 0 on this drive; if either step
    // fails, the device is closed.
    if (!PassThrough(inquiry, result) || result.status != zym::kScsiStatusGood || !Probe(0)) {
        m_device.Close();
        return false;
    }
    // A drive-opened device uses m_localMutex in Lock and Unlock instead of the named one.
    m_named = false;
    return true;
}

void WinScsiInterface::Lock() {
    if (m_named) {
        m_namedMutex.Lock();
    } else {
        m_localMutex.lock();
    }
}

void WinScsiInterface::Unlock() {
    if (m_named) {
        m_namedMutex.Unlock();
    } else {
        m_localMutex.unlock();
    }
}

int WinScsiInterface::WriteChunk(ZymIoRequest& request) {
    // A packet needs at least signature, length and code; a shorter one returns -1 before anything
    // is sent.
    if (request.sendData == nullptr || request.sendLength < static_cast<int32_t>(kFrameData)) {
        return -1;
    }
    zym::ScsiRequest write = AddressedRequest();
    const uint8_t cdb[10] = {kWriteBuffer, kBufferMode, kBufferId, 0, 0, 0, 0, 0x08, 0x00, 0};
    std::copy(std::begin(cdb), std::end(cdb), write.cdb.begin());
    write.dataIn = false;
    write.transferLength = kTransferLength;
    write.timeoutSeconds = kWriteTimeout;
    // The device takes the packet from its length field on.
    int length = std::min(request.sendLength, static_cast<int32_t>(kTransferLength + kPrefixSize));
    write.dataOut.assign(request.sendData + kPrefixSize, request.sendData + length);
    zym::ScsiResult result;
    if (!PassThrough(write, result)) {
        return -1;
    }
    // Seven bytes is the size of the frame StatusFrame writes.
    bool replyRoom = request.recvData != nullptr && request.recvCapacity >= 7;
    if (result.status == zym::kScsiStatusGood) {
        // A good tunnel write reports the packet bytes it consumed, signature included, and builds
        // no status frame.
        if (IsTunnelCommand(request.sendData[kFrameCode])) {
            return length;
        }
        if (replyRoom) {
            StatusFrame(request.recvData, zym::kStatusAccepted);
        }
        // The result is 7 even when there was no room for the frame.
        return 7;
    }
    if (result.status == zym::kScsiStatusCheckCondition) {
        // The additional sense code is the controller's own status character.
        if (replyRoom) {
            StatusFrame(request.recvData, result.sense[zym::kSenseAdditionalCode]);
        }
        return 7;
    }
    // Any status other than good or check condition counts as a failed transfer.
    return -1;
}

int WinScsiInterface::ReadChunk(ZymIoRequest& request) {
    zym::ScsiRequest read = AddressedRequest();
    // The CDB is built from the chunk's sendData, so a read needs the command packet there, not
    // just a receive buffer.
    std::array<uint8_t, 10> cdb =
        ReadCdb(request.sendData, request.sendLength, (request.flags & kRequestGeneration3) != 0);
    std::copy(cdb.begin(), cdb.end(), read.cdb.begin());
    read.transferLength = kTransferLength;
    read.timeoutSeconds = kReadTimeout;
    zym::ScsiResult result;
    if (!PassThrough(read, result)) {
        return -1;
    }
    if (result.status == zym::kScsiStatusGood) {
        // A negative capacity copies nothing, and device bytes beyond the capacity are dropped.
        size_t count = std::min(result.dataIn.size(), static_cast<size_t>(std::max(request.recvCapacity, 0)));
        // A transfer of nothing has no buffer behind it: nothing to copy from.
        if (count > 0) {
            std::memcpy(request.recvData, result.dataIn.data(), count);
        }
        return static_cast<int>(count);
    }
    // Masking 0x7F drops the sense VALID bit, leaving the response code of fixed-format current or
    // deferred sense.
    uint8_t responseCode = result.sense[zym::kSenseResponseCode] & 0x7F;
    // The sense bytes must reach past the additional sense code before that code is read.
    if (result.senseLength > zym::kSenseAdditionalCode &&
        (responseCode == zym::kSenseFixedCurrent || responseCode == zym::kSenseFixedDeferred) &&
        result.sense[zym::kSenseKey] == zym::kSenseKeyNotRun && request.recvCapacity >= 4) {
        uint8_t status = result.sense[zym::kSenseAdditionalCode];
        // This is a status frame without its signature: length 1, the status, and its checksum 1 +
        // 0 + status, which wraps to 0 for 0xFF. With the signature put in front it matches
        // StatusFrame's 7 bytes.
        const uint8_t body[4] = {0x01, 0x00, status, static_cast<uint8_t>(status + 1)};
        std::memcpy(request.recvData, body, sizeof(body));
        return 4;
    }
    return -1;
}

int WinScsiInterface::TunnelTransact(ZymIoRequest& request) {
    // Every packet is written before the first read; each is one WRITE BUFFER.
    auto packetLength = [](const uint8_t* packet, int32_t left) {
        // packetLength takes one frame from the front of what is left: with 20 bytes left and a
        // length field of 4 it is 10. Fewer than 5 bytes, or a field reaching beyond the rest,
        // gives all that is left.
        return left >= static_cast<int32_t>(kFrameCode)
                   ? std::min<int32_t>(left,
                                       ReadLe16(packet + kFrameLength) + static_cast<int32_t>(kFrameOverhead))
                   : left;
    };
    int written = WriteInChunks(
        request, packetLength, [this](ZymIoRequest& chunk) { return WriteChunk(chunk); },
        [this] { return m_device.Gone(); });
    // A failed write ends the transaction before any read.
    if (written < 0) {
        return written;
    }
    // Every read carries the first packet, whose command code ReadCdb puts in the CDB; first keeps
    // its value across the lambda's calls.
    const int32_t firstPacket = packetLength(request.sendData, request.sendLength);
    bool first = true;
    return CollectReply(
        request, {static_cast<int>(kTransferLength + kPrefixSize), true, kTransportReadFailed},
        [&](ZymIoRequest& chunk) {
            chunk.flags = request.flags;
            chunk.sendData = request.sendData;
            chunk.sendLength = firstPacket;
            if (!first) {
                return ReadChunk(chunk);
            }
            // The reply comes without its prefix; until its length field
            // reads non-zero, nothing has come.
            std::memcpy(chunk.recvData, kFrameSignature, sizeof(kFrameSignature));
            ZymIoRequest body = chunk;
            body.recvData = chunk.recvData + kPrefixSize;
            body.recvCapacity = chunk.recvCapacity - static_cast<int32_t>(kPrefixSize);
            int count = ReadChunk(body);
            // Two zero bytes where the length field goes mean nothing has come yet, so 0 is
            // returned; an error count passes through unchanged.
            if (count <= 0 || (count >= 2 && body.recvData[0] == 0 && body.recvData[1] == 0)) {
                return count < 0 ? count : 0;
            }
            first = false;
            // The first chunk is counted with the signature written in front of it; later chunks
            // are the device's bytes as they come.
            return count + static_cast<int>(kPrefixSize);
        });
}

int WinScsiInterface::Transact(ZymIoRequest& request) {
    // A packet too short to hold a command code returns 0 without taking the lock.
    if (request.sendData == nullptr || request.sendLength < static_cast<int32_t>(kFrameData)) {
        return 0;
    }
    const uint8_t command = request.sendData[kFrameCode];
    // The lock is held until whichever path below runs has finished, tunnel reads included.
    Lock();
    int result = 0;
    if (IsTunnelCommand(command)) {
        result = TunnelTransact(request);
    } else if (IsReadCommand(command, DataAt(request.sendData, request.sendLength, 0),
                             DataAt(request.sendData, request.sendLength, zym::kSignedSubCommand))) {
        // The device reply goes to a scratch buffer first, because the caller's buffer needs 3
        // bytes in front of it for the signature.
        std::vector<uint8_t> body(kTransferLength);
        ZymIoRequest chunk = request;
        chunk.recvData = body.data();
        chunk.recvCapacity = static_cast<int32_t>(body.size());
        int count = ReadChunk(chunk);
        if (count > 0) {
            // The device leaves out the frame prefix; the library expects whole frames.
            int total = count + static_cast<int>(kPrefixSize);
            // A reply that does not fit with its signature is reported as 0 and nothing is copied;
            // 2048 device bytes need a recvCapacity of 2051.
            if (total > request.recvCapacity) {
                result = 0;
            } else {
                std::memcpy(request.recvData, kFrameSignature, kPrefixSize);
                std::memcpy(request.recvData + kPrefixSize, body.data(), static_cast<size_t>(count));
                result = total;
            }
        } else {
            // 0 or a negative error passes through.
            result = count;
        }
    } else if (IsWrittenCommand(command)) {
        ZymIoRequest chunk = request;
        // The written path sends one WRITE BUFFER with at most kMaxTransfer bytes of packet.
        chunk.sendLength = std::min(request.sendLength, static_cast<int32_t>(kMaxTransfer));
        result = WriteChunk(chunk);
        // Tunnels were handled above, so any positive result other than the 7-byte status is
        // reported as 0.
        if (result > 0 && result != 7) {
            result = 0;
        }
    }
    // A command in none of the three groups gets 0 with nothing sent.
    Unlock();
    return result;
}

// The port's device is accepted only when the storage property query returns identify data whose
// first two bytes, the PCI vendor ID, equal kMakerPciVendorId.
bool WinNvmeInterface::Open(int port) {
    if (port < 0 || !m_device.Open("scsi" + std::to_string(port))) {
        return false;
    }
    std::vector<uint8_t> query = zym::EncodeNvmeQuery({});
    std::vector<uint8_t> reply(zym::kNvmeQueryReplySize);
    size_t returned = 0;
    uint32_t error = 0;
    auto word = [&](size_t at) { return ReadLe32(reply.data() + at); };
    // returned must reach the 16-bit vendor ID, 8 bytes past the data offset the reply names,
    // before that ID is read.
    bool accepted = m_device.IoControl(zym::kIoctlStorageQueryProperty, query.data(), query.size(),
                                       reply.data(), reply.size(), returned, error) &&
                    returned >= 32 && word(zym::kNvmeQueryReplyVersion) == zym::kNvmeDescriptorVersion &&
                    word(zym::kNvmeQueryReplySizeField) == zym::kNvmeDescriptorVersion &&
                    word(zym::kNvmeQueryReplyDataOffset) <= zym::kNvmeDataOffset &&
                    word(zym::kNvmeQueryReplyDataLength) >= zym::kNvmeIdentifySize &&
                    returned >= 8 + word(zym::kNvmeQueryReplyDataOffset) + 2;
    if (accepted) {
        uint16_t vendor = ReadLe16(reply.data() + 8 + word(zym::kNvmeQueryReplyDataOffset));
        accepted = vendor == zym::kMakerPciVendorId;
    }
    // The mutex, named by port, is only created once the device is accepted; if either step fails,
    // the device is closed.
    if (!accepted || !m_mutex.Create("Global\\SynIoctlMutex" + std::to_string(port))) {
        m_device.Close();
        return false;
    }
    return true;
}

bool WinNvmeInterface::Command(const zym::NvmeCommand& command, uint32_t dataFromDevice,
                               std::vector<uint8_t>& data) {
    std::vector<uint8_t> in = zym::EncodeNvmeCommand(command);
    // The output buffer is exactly dataFromDevice bytes, and any other returned count counts as
    // failure.
    data.assign(dataFromDevice, 0);
    size_t returned = 0;
    uint32_t error = 0;
    return m_device.IoControl(zym::kIoctlStorageProtocolCommand, in.data(), in.size(), data.data(),
                              data.size(), returned, error) &&
           returned == dataFromDevice;
}

// Sends the whole packet, signature included, with its length in cdw11; no data comes back.
int WinNvmeInterface::WriteChunk(ZymIoRequest& request) {
    zym::NvmeCommand command;
    command.opcode = zym::kNvmeWriteRequest;
    command.cdw11 = static_cast<uint32_t>(request.sendLength);
    command.data.assign(request.sendData, request.sendData + request.sendLength);
    std::vector<uint8_t> none;
    return Command(command, 0, none) ? request.sendLength : -1;
}

int WinNvmeInterface::ReadChunk(ZymIoRequest& request) {
    zym::NvmeCommand command;
    command.opcode = zym::kNvmeReadReply;
    command.cdw10 = zym::kNvmeReadCdw10;
    // cdw11 asks for recvCapacity bytes, and Command fails unless exactly that many are returned.
    command.cdw11 = static_cast<uint32_t>(std::max(request.recvCapacity, 0));
    std::vector<uint8_t> data;
    // left counts the attempts still to come after this one, and there is no pause after the last.
    for (int left = kNvmeReadAttempts - 1; left >= 0; --left) {
        if (Command(command, command.cdw11, data) && data.size() >= 2) {
            // The data starts with the length of the reply bytes that follow; never more is
            // copied than came, nor than the caller has room for.
            size_t length = ReadLe16(data.data());
            // With capacity 1031 and a leading length of 7, 7 bytes are copied from offset 2; a
            // length of 2000 is cut to the 1029 bytes present.
            size_t count = std::min({length, data.size() - 2, static_cast<size_t>(request.recvCapacity)});
            if (count > 0) {
                std::memcpy(request.recvData, data.data() + 2, count);
            }
            return static_cast<int>(count);
        }
        // Each failed attempt is printed with the number of attempts left.
        std::printf("retry_on_ioctl_failed = %d\n", left);
        std::fflush(stdout);
        if (left > 0) {
            platform::SleepMilliseconds(kNvmeRetryPauseMs);
        }
    }
    return -1;
}

int WinNvmeInterface::Transact(ZymIoRequest& request) {
    Lock();
    // Every packet goes through the generic write-then-collect loop with kMaxTransfer as its limit
    // and the device's Gone state as its stop test.
    int result = WriteThenCollect(
        request, kMaxTransfer, [this](ZymIoRequest& chunk) { return WriteChunk(chunk); },
        [this](ZymIoRequest& chunk) { return ReadChunk(chunk); }, [this] { return m_device.Gone(); });
    Unlock();
    return result;
}
