/*
 * Picks the driver session for an attachment and provides the miniport message helpers that
 * sessions share. ParseSrbMessage checks a request and splits its input into the fixed header and
 * the data area. SrbAnswer builds the success reply from the saved header. An SrbMessage points
 * into the request's input, so a session must answer while that request is still alive.
 */
#include "DriverSession.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "MiniportDriver.h"
#include "PassThroughDevices.h"
#include "SasDriver.h"

namespace zymsim {

namespace {

platform::DeviceReply Failure(uint32_t error) {
    platform::DeviceReply reply;
    reply.success = false;
    reply.error = error;
    return reply;
}

}  // namespace

std::unique_ptr<IDriverSession> MakeDriverSession(CController& controller, const Attachment& attachment) {
    // Miniport, enclosure and any other kind fall to the default miniport driver. Scsi and drive
    // share one class, which checks the kind itself.
    switch (attachment.kind) {
        case AttachKind::Sas:
            return std::make_unique<CSasDriver>(controller);
        case AttachKind::Nvme:
            return std::make_unique<CNvmeDevice>(controller);
        case AttachKind::Scsi:
        case AttachKind::Drive:
            return std::make_unique<CScsiDevice>(controller, attachment);
        default:
            return std::make_unique<CMiniportDriver>(controller);
    }
}

std::unique_ptr<IDriverSession> MakeDriverSession(CController& controller) {
    // Requires at least one attachment, since front() on an empty list is undefined.
    return MakeDriverSession(controller, controller.Profile().Attachments().front());
}

bool SrbMessage::SignatureIs(const char* signature) const {
    uint8_t expected[8] = {};
    // The expected signature is zero padded to 8 bytes and compared over all 8, so a shorter
    // signature matches only if the field's remaining bytes are zero. Characters past the eighth
    // are ignored.
    std::memcpy(expected, signature, std::min<size_t>(std::strlen(signature), 8));
    return std::memcmp(header.data() + zym::kSrbSignature, expected, 8) == 0;
}

bool ParseSrbMessage(const platform::DeviceRequest& request, SrbMessage& message,
                     platform::DeviceReply& failure) {
    if (request.code != platform::kIoctlScsiMiniport) {
        failure = Failure(platform::kErrorInvalidFunction);
        return false;
    }
    const std::vector<uint8_t>& input = request.input;
    // The header must be present, must state exactly the expected header size, and must fit in the
    // output, because every answer starts with it.
    if (input.size() < zym::kSrbHeaderSize ||
        ReadLe32(input.data() + zym::kSrbHeaderLength) != zym::kSrbHeaderSize ||
        request.outputCapacity < zym::kSrbHeaderSize) {
        failure = Failure(platform::kErrorInvalidParameter);
        return false;
    }
    size_t length = ReadLe32(input.data() + zym::kSrbLength);
    // Cannot underflow, since input holds at least a header. Checking against the bytes after the
    // header keeps data within input; bytes past the stated length are ignored.
    if (length > input.size() - zym::kSrbHeaderSize) {
        failure = Failure(platform::kErrorInvalidParameter);
        return false;
    }
    std::copy_n(input.begin(), zym::kSrbHeaderSize, message.header.begin());
    message.controlCode = ReadLe32(input.data() + zym::kSrbControlCode);
    message.data = input.data() + zym::kSrbHeaderSize;
    message.dataLength = length;
    // What is left of the caller's buffer once the echoed header is counted.
    message.outputRoom = request.outputCapacity - zym::kSrbHeaderSize;
    return true;
}

platform::DeviceReply SrbAnswer(const SrbMessage& message, uint32_t returnCode, const uint8_t* data,
                                size_t length) {
    platform::DeviceReply reply;
    reply.success = true;
    reply.output.assign(message.header.begin(), message.header.end());
    // The answer echoes the caller's header with only ReturnCode and Length overwritten. length is
    // not checked against outputRoom here, so callers must limit it.
    WriteLe32(reply.output.data() + zym::kSrbReturnCode, returnCode);
    WriteLe32(reply.output.data() + zym::kSrbLength, static_cast<uint32_t>(length));
    if (length > 0) {
        reply.output.insert(reply.output.end(), data, data + length);
    }
    return reply;
}

}  // namespace zymsim
