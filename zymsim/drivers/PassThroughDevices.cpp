/*
 * Two pass-through sessions. CScsiDevice handles SCSI pass-through. Write buffer carries a command
 * frame without its signature. Read buffer either rebuilds a short frame from CDB bytes and
 * returns its reply, or hands out the held reply of an HTTP or SNMP tunnel piece by piece. Inquiry
 * answers only a VPD page for a physical drive. CNvmeDevice answers a property query with the PCI
 * vendor id and otherwise works like the miniport channel: writes feed a frame assembler, and
 * reads take queued replies behind a 2-byte length.
 */
#include "PassThroughDevices.h"

#include <algorithm>
#include <thread>

#include "ByteOrder.h"
#include "MiniportDriver.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

constexpr uint8_t kInquiryCdb = 0x12;
constexpr uint8_t kReadBufferCdb = 0x3C;
constexpr uint8_t kWriteBufferCdb = 0x3B;
constexpr uint8_t kVpdPage = 0xC7;
// At adapter level, only this LUN at the attachment's path and target answers.
constexpr uint8_t kProbeLun = 127;
constexpr size_t kVpdLength = 64;

platform::DeviceReply Failure(uint32_t error) {
    platform::DeviceReply reply;
    reply.error = error;
    return reply;
}

platform::DeviceReply Success(std::vector<uint8_t> output) {
    platform::DeviceReply reply;
    reply.success = true;
    reply.output = std::move(output);
    return reply;
}

zym::ScsiResult Good(std::vector<uint8_t> data = {}) {
    zym::ScsiResult result;
    result.dataIn = std::move(data);
    return result;
}

// Check condition with fixed-format sense: the additional sense code is the controller's
// status character; sense byte 2 0xF0 marks it as such for reads.
zym::ScsiResult CheckCondition(uint8_t status, uint8_t senseByte2) {
    zym::ScsiResult result;
    result.status = zym::kScsiStatusCheckCondition;
    result.senseLength = zym::kSenseFixedLength;
    result.sense[zym::kSenseResponseCode] = zym::kSenseFixedCurrent;
    result.sense[zym::kSenseKey] = senseByte2;
    // In fixed-format sense, the additional length counts the bytes after byte 7.
    result.sense[zym::kSenseAdditionalLength] = zym::kSenseFixedLength - 8;
    result.sense[zym::kSenseAdditionalCode] = status;
    return result;
}

bool IsTunnel(uint8_t command) {
    return command == zym::kCmdHttpTunnel || command == zym::kCmdSnmpTunnel;
}

bool IsStatusReply(const std::vector<uint8_t>& frame) {
    // Seven bytes with length field 1: signature, length, the status in byte 5, and the checksum.
    return frame.size() == 7 && frame[3] == 1 && frame[4] == 0;
}

// Blocks like a device busy with the command until its reply is due.
void WaitUntilReady(const PendingReply& reply) {
    // A ready time already past returns at once.
    std::this_thread::sleep_until(reply.readyAt);
}

}  // namespace

CScsiDevice::CScsiDevice(CController& controller, const Attachment& attachment)
    : m_controller(controller),
      m_physicalDrive(attachment.kind == AttachKind::Drive),
      m_path(static_cast<uint8_t>(attachment.path)),
      m_target(static_cast<uint8_t>(attachment.target)) {}

platform::DeviceReply CScsiDevice::Handle(const platform::DeviceRequest& request) {
    if (request.code != zym::kIoctlScsiPassThroughDirect) {
        return Failure(platform::kErrorInvalidFunction);
    }
    zym::ScsiRequest scsi;
    if (!zym::DecodeScsiRequest(request.input, scsi)) {
        return Failure(platform::kErrorInvalidParameter);
    }
    // Nothing answers at other addresses of the adapter.
    if (!m_physicalDrive && (scsi.path != m_path || scsi.target != m_target || scsi.lun != kProbeLun)) {
        return Failure(platform::kErrorIoDevice);
    }
    zym::ScsiResult result;
    switch (scsi.cdb[0]) {
        case kInquiryCdb:
            // EVPD bit set, the page asked for and a physical drive: the answer is a 64-byte page
            // with the page code in byte 1, 60 in byte 3 (the bytes after the 4-byte header), and
            // zeros elsewhere.
            if ((scsi.cdb[1] & 1) != 0 && scsi.cdb[2] == kVpdPage && m_physicalDrive) {
                std::vector<uint8_t> page(kVpdLength, 0);
                page[1] = kVpdPage;
                page[3] = static_cast<uint8_t>(kVpdLength - 4);
                result = Good(page);
            } else {
                result = CheckCondition(0, 0x05);  // illegal request
            }
            break;
        case kWriteBufferCdb:
            result = WriteBuffer(scsi);
            break;
        case kReadBufferCdb:
            result = ReadBuffer(scsi);
            break;
        default:
            result = CheckCondition(0, 0x05);
            break;
    }
    // Data-in is cut to the requested transfer length. If the encoded result still exceeds the
    // caller's output buffer, the whole request fails.
    if (result.dataIn.size() > scsi.transferLength) {
        result.dataIn.resize(scsi.transferLength);
    }
    std::vector<uint8_t> output = zym::EncodeScsiResult(result);
    if (output.size() > request.outputCapacity) {
        return Failure(platform::kErrorInvalidParameter);
    }
    return Success(std::move(output));
}

zym::ScsiResult CScsiDevice::WriteBuffer(const zym::ScsiRequest& request) {
    // The packet arrives from its length field on.
    const std::vector<uint8_t>& data = request.dataOut;
    // The 2-byte length L is followed by L bytes and a checksum, so the data needs L + 3 bytes;
    // with L = 1 that is 4.
    if (data.size() < 4) {
        return CheckCondition(zym::kStatusUnknownCommand, 0);
    }
    size_t length = ReadLe16(data.data());
    if (length + 3 > data.size()) {
        return CheckCondition(zym::kStatusUnknownCommand, 0);
    }
    // Three signature bytes plus the L + 3 received bytes; L = 1 gives a 7-byte frame with the
    // command at index 5. Any data past L + 3 is ignored.
    std::vector<uint8_t> frame(length + 6);
    std::copy_n(kFrameSignature, 3, frame.begin());
    std::copy_n(data.begin(), length + 3, frame.begin() + 3);
    uint8_t command = frame[5];
    PendingReply reply;
    if (!m_controller.Execute(frame, reply, &m_webRequest)) {
        return Good();  // a piece of a browser request, or a controller that keeps silent
    }
    // Tunnel replies are not waited for here. They are held for the read-buffer calls that follow
    // and replace any earlier one not fully read.
    if (IsTunnel(command)) {
        m_tunnelReply = std::move(reply);
        m_tunnelDelivered = 0;
        return Good();
    }
    // Other commands block until their reply is due. Only a status reply other than accepted
    // becomes a check condition, carrying the status as the additional sense code.
    WaitUntilReady(reply);
    if (IsStatusReply(reply.bytes) && reply.bytes[5] != zym::kStatusAccepted) {
        return CheckCondition(reply.bytes[5], 0);
    }
    return Good();
}

zym::ScsiResult CScsiDevice::ReadBuffer(const zym::ScsiRequest& request) {
    // CDB byte 6 holds the command; read buffer uses it both to pick the tunnel path and to build
    // the frame.
    uint8_t command = request.cdb[6];
    if (IsTunnel(command)) {
        // The tunnel reply without its prefix, as much as one read carries; nothing until
        // the controller has answered.
        const std::vector<uint8_t>& bytes = m_tunnelReply.bytes;
        // An empty held reply, or one not yet due, reads as good with no data.
        if (bytes.size() <= 3 || Clock::now() < m_tunnelReply.readyAt) {
            return Good();
        }
        // 3 skips the signature. For example, a 1000-byte reply read with transfer length 512
        // gives bytes 3 to 514, then 515 to 999, and is then dropped.
        size_t from = 3 + m_tunnelDelivered;
        size_t count = std::min<size_t>(bytes.size() - from, request.transferLength);
        std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(from),
                                   bytes.begin() + static_cast<long>(from + count));
        m_tunnelDelivered += count;
        if (from + count >= bytes.size()) {
            m_tunnelReply = PendingReply();
            m_tunnelDelivered = 0;
        }
        return Good(piece);
    }
    std::vector<uint8_t> frame = FrameFromCdb(request);
    PendingReply reply;
    // A failed run, or a reply too short to have anything past the signature, reads as a check
    // condition with the not-run sense key.
    if (!m_controller.Execute(frame, reply, &m_webRequest) || reply.bytes.size() < 3) {
        return CheckCondition(zym::kStatusUnknownCommand, zym::kSenseKeyNotRun);
    }
    WaitUntilReady(reply);
    // The reply without its 3 signature bytes, that is, length, data and checksum.
    return Good(std::vector<uint8_t>(reply.bytes.begin() + 3, reply.bytes.end()));
}

std::vector<uint8_t> CScsiDevice::FrameFromCdb(const zym::ScsiRequest& request) const {
    // Arguments come from CDB bytes 5, 4 and 3, in that order, for the commands that take them;
    // others travel alone.
    const auto& cdb = request.cdb;
    uint8_t command = cdb[6];
    std::vector<uint8_t> payload{command};
    switch (command) {
        case zym::kCmdEventPage:
        case zym::kCmdRaidSetInfo:
        case zym::kCmdVolumeInfo:
            payload.push_back(cdb[5]);
            break;
        case zym::kCmdDiskInfo:
            payload.insert(payload.end(), {cdb[5], cdb[4]});
            break;
        case zym::kCmdEnclosure:
            // Without arguments the enclosure command goes alone. With them it takes bytes 5 and
            // 4, plus byte 3 when byte 4 is 1.
            if (cdb[5] != 0 || cdb[4] != 0) {
                payload.insert(payload.end(), {cdb[5], cdb[4]});
                if (cdb[4] == 1) {
                    payload.push_back(cdb[3]);
                }
            }
            break;
        case zym::kCmdDiskPassThrough: {
            // Only the header travels in the CDB: slot and request length.
            std::vector<uint8_t> data(zym::kDiskCommandSize, 0);
            data[zym::kDiskCommandMark] = cdb[5];
            std::copy_n(zym::kDiskCommandSignatureText, 4, data.begin() + zym::kDiskCommandSignature);
            data[zym::kDiskCommandSlot] = cdb[4];
            data[zym::kDiskCommandRequestLength] = cdb[3];
            payload.insert(payload.end(), data.begin(), data.end());
            break;
        }
        case zym::kCmdSigned: {
            // The settings-page read gets its own padded size; every other signed sub-command gets
            // the general one.
            size_t padded = cdb[5] == zym::kSubReadSettingsPage ? zym::kSignedPageRead : zym::kSignedPadded;
            std::vector<uint8_t> data(padded, 0);
            data[zym::kSignedMark] = zym::kSignedMarkByte;
            std::copy_n(zym::kSignatureNu, zym::kSignatureSize, data.begin() + zym::kSignedSignature);
            data[zym::kSignedSubCommand] = cdb[5];
            data[zym::kSignedPageNumber] = cdb[4];
            payload.insert(payload.end(), data.begin(), data.end());
            break;
        }
        default:
            break;
    }
    return BuildFrame(payload.data(), payload.size());
}

platform::DeviceReply CNvmeDevice::Handle(const platform::DeviceRequest& request) {
    if (request.code == zym::kIoctlStorageQueryProperty) {
        zym::NvmeQuery query;
        // Only the one property id is answered.
        if (!zym::DecodeNvmeQuery(request.input, query) || query.propertyId != zym::kNvmePropertyId) {
            return Failure(platform::kErrorInvalidParameter);
        }
        std::vector<uint8_t> reply = zym::EncodeNvmeQueryReply(zym::kMakerPciVendorId);
        // A short output buffer gets the reply cut, not an error.
        reply.resize(std::min<size_t>(reply.size(), request.outputCapacity));
        return Success(std::move(reply));
    }
    if (request.code != zym::kIoctlStorageProtocolCommand) {
        return Failure(platform::kErrorInvalidFunction);
    }
    zym::NvmeCommand command;
    if (!zym::DecodeNvmeCommand(request.input, command)) {
        return Failure(platform::kErrorInvalidParameter);
    }
    if (command.opcode == zym::kNvmeWriteRequest) {
        // Refused writes fail with an I/O error here, unlike the miniport channel, which answers
        // with return code 0.
        if (m_controller.WritesRefused()) {
            return Failure(platform::kErrorIoDevice);
        }
        m_written.Append(command.data.data(), command.data.size());
        std::vector<uint8_t> frame;
        while (m_written.NextFrame(frame)) {
            PendingReply reply;
            if (m_controller.Execute(frame, reply, &m_webRequest)) {
                m_replies.push_back(std::move(reply));
            }
        }
        return Success({});
    }
    if (command.opcode != zym::kNvmeReadReply || command.cdw10 != zym::kNvmeReadCdw10 ||
        command.cdw11 != request.outputCapacity || command.cdw11 < 2) {
        return Failure(platform::kErrorInvalidParameter);
    }
    // Exactly the length asked for: the reply bytes' length, the bytes, zeros.
    std::vector<uint8_t> data(command.cdw11, 0);
    // With no reply due, the read still succeeds with all zeros, so a length of 0 means nothing
    // yet.
    if (!m_replies.empty() && Clock::now() >= m_replies.front().readyAt) {
        const std::vector<uint8_t>& bytes = m_replies.front().bytes;
        // CDW11 = 258 carries up to 256 reply bytes per read, so a 600-byte reply takes three
        // reads: 256, 256 and 88.
        size_t count = std::min(bytes.size() - m_delivered, data.size() - 2);
        WriteLe16(data.data(), static_cast<uint16_t>(count));
        std::copy_n(bytes.begin() + static_cast<long>(m_delivered), count, data.begin() + 2);
        m_delivered += count;
        if (m_delivered >= bytes.size()) {
            m_replies.pop_front();
            m_delivered = 0;
        }
    }
    return Success(std::move(data));
}

}  // namespace zymsim
