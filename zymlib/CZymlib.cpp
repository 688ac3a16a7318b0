// Transactions, attach and identity of the controller library.
#include "CZymlib.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "ZymFrame.h"

using namespace zymresult;

namespace {
// Caps the receive buffer, and also caps a framed send, which carries 7 bytes beyond its data.
constexpr int kBufferSize = kTransportReceiveBuffer;
// A transport that keeps asking for a resend gets this many before the command fails.
constexpr int kMaxResends = 16;

// These are the only commands SendCommand still sends while JBOD mode is set; every other command
// gets kNotAvailable.
bool JbodAllowed(uint8_t command) {
    switch (command) {
        case zym::kCmdChangePassword:
        case zym::kCmdBeginFirmwareUpdate:
        case zym::kCmdWriteFirmwareBlock:
        case zym::kCmdInquiry:
        case zym::kCmdLocateSlot:
        case zym::kCmdCommitFirmwareUpdate:
        case zym::kCmdSystemInfo:
        case zym::kCmdResetSlot:
        case zym::kCmdRawPassThrough:
        case zym::kCmdSetEnclosurePassword:
        case zym::kCmdGetExpanderStatus:
        case zym::kCmdResetExpander:
            return true;
        default:
            return false;
    }
}

// Turns a negative transport code into a library result code; codes not listed become
// kTransportError.
int MapTransportResult(int code) {
    switch (code) {
        case ::kTransportRetryableA:
        case ::kTransportRetryableB:
            return kTransportRetry;
        case ::kTransportReadFailed:
            return kShortReply;
        case ::kTransportNoReply:
            return kNoReply;
        case ::kTransportNotWritten:
            return kNotWritten;
        case ::kTransportDetailed:
            return kTransportDetail;
        default:
            return kTransportError;
    }
}

// Compares as many bytes as the prefix has, so a longer name that begins with the prefix also
// matches.
bool StartsWith(const uint8_t* text, const char* prefix) {
    return std::memcmp(text, prefix, strlen(prefix)) == 0;
}
}  // namespace

// Serves as the request's completeness test when the caller gives none. With the 16-bit form, the
// total is the length field plus kFrameOverhead; for example, a field of 5 gives 5 +
// kFrameOverhead.
int32_t FrameLength(uint8_t* bytes, int32_t count) {
    constexpr int32_t kNeedMore = -1;
    constexpr int32_t kNotAFrame = -2;
    if (count < static_cast<int32_t>(kFrameOverhead)) {
        return kNeedMore;
    }
    if (std::memcmp(bytes, kFrameSignature, 3) != 0) {
        return kNotAFrame;
    }
    // In the extended form, the 16-bit field holds kFrameExtendedMark and the real length is the
    // low 24 bits of the four bytes at kFrameExtendedLength.
    if (ReadLe16(bytes + kFrameLength) == kFrameExtendedMark) {
        if (count < static_cast<int32_t>(kFrameExtendedLength + 4)) {
            return kNeedMore;
        }
        int32_t length = static_cast<int32_t>(ReadLe32(bytes + kFrameExtendedLength) & 0xFFFFFF) +
                         static_cast<int32_t>(kFrameOverhead);
        // The length stood over the reply's first bytes, which always read "HTTP".
        std::memcpy(bytes + kFrameExtendedLength, "HTTP", 4);
        return length;
    }
    return ReadLe16(bytes + kFrameLength) + static_cast<int32_t>(kFrameOverhead);
}

// Frames shorter than five bytes give 0. Otherwise the sum covers totalLength - 4 bytes from
// offset 3; a 10-byte frame, for example, sums bytes 3 to 8 and leaves out its last byte.
uint8_t FrameTotalChecksum(const uint8_t* bytes, int32_t totalLength) {
    return totalLength < 5 ? 0 : FrameChecksum(bytes + 3, static_cast<size_t>(totalLength - 4));
}

// Only takes ownership here; CZymlib's override also queries the controller.
int CZymlibBase::Attach(std::unique_ptr<ZymInterface> transport) {
    m_transport = std::move(transport);
    return kOk;
}

CZymlib::CZymlib() = default;
CZymlib::~CZymlib() = default;

// Offsets past the cached record read as 0. The lock pairs with GetSystemInfo's update of the
// cache.
uint8_t CZymlib::SysInfoByte(size_t offset) const {
    std::lock_guard<std::mutex> guard(m_sysInfoLock);
    return offset < sizeof(m_sysInfo) ? m_sysInfo[offset] : 0;
}

std::vector<uint8_t> CZymlib::CachedSysInfo() const {
    std::lock_guard<std::mutex> guard(m_sysInfoLock);
    return std::vector<uint8_t>(m_sysInfo, m_sysInfo + sizeof(m_sysInfo));
}

int CZymlib::GetEventQueueSize() const {
    std::lock_guard<std::mutex> guard(m_sysInfoLock);
    return static_cast<int>(zym::SystemInfoView(m_sysInfo).EventQueue());
}

// Compares only the first five characters, ignoring case. For example, cached "V1.42" against
// "V1.50" differs at '4' < '5', so FirmwareBelow is true.
bool CZymlib::FirmwareAbove(const char* version) const {
    std::lock_guard<std::mutex> guard(m_sysInfoLock);
    return strncasecmp(zym::SystemInfoView(m_sysInfo).Firmware().c_str(), version, 5) > 0;
}

bool CZymlib::FirmwareBelow(const char* version) const {
    std::lock_guard<std::mutex> guard(m_sysInfoLock);
    return strncasecmp(zym::SystemInfoView(m_sysInfo).Firmware().c_str(), version, 5) < 0;
}

// Zero-filled except the mark byte, signature and sub-command at fixed offsets; callers write
// their own fields afterwards, as SetHostAddress does with the address.
std::vector<uint8_t> CZymlib::SignedData(const char* signature, uint8_t subCommand, size_t length) {
    std::vector<uint8_t> data(length, 0);
    data[zym::kSignedMark] = zym::kSignedMarkByte;
    std::memcpy(data.data() + zym::kSignedSignature, signature, zym::kSignatureSize);
    data[zym::kSignedSubCommand] = subCommand;
    return data;
}

// Fills in the default completeness and checksum tests, then passes the request through the
// transaction gate. The hook sees every request the gate admitted, but no refused one.
int CZymlib::Dispatch(ZymIoRequest* request) {
    if (request == nullptr) {
        return ::kTransportNoRequest;
    }
    if (!request->expectedLength) {
        request->expectedLength = FrameLength;
    }
    if (!request->checksum) {
        request->checksum = FrameTotalChecksum;
    }
    CTransactionGate::Entry entry = m_gate.Enter();
    if (entry == CTransactionGate::Entry::kRefused) {
        // Waiting here would cost this caller a whole budget of its own.
        request->status = ::kTransportNoReply;
        return ::kTransportNoReply;
    }
    // A probe entry shortens the timeout to the probe budget, so a controller that stopped
    // answering costs this caller little.
    if (entry == CTransactionGate::Entry::kProbe) {
        request->timeoutMs = std::min(request->timeoutMs, CTransactionGate::kProbeBudgetMs);
    }
    int result = m_transport->Transact(*request);
    // Each admitted entry is paired with Leave, which receives the transport's result.
    m_gate.Leave(result);
    if (m_hook) {
        m_hook(*request);
    }
    return result;
}

// Builds a frame of signature, 16-bit length (data plus command byte), command, data and checksum,
// and sends it, resending on request. It then checks the reply frame and either maps a one-byte
// status or copies the payload out.
int CZymlib::SendCommand(uint8_t command, const uint8_t* data, int dataLength, uint8_t* reply,
                         int replyCapacity, int& replyLength, unsigned timeoutSeconds) {
    // Cleared first, so every early return reports an empty reply.
    replyLength = 0;
    if (!m_transport) {
        return kNoTransport;
    }
    if (m_jbodMode && !JbodAllowed(command)) {
        printf("Expander's Command!!\n");
        return kNotAvailable;
    }
    // Only a framed command is built in the send buffer; raw bytes go out as they are.
    if (dataLength < 0 || (dataLength > 0 && data == nullptr) ||
        (command != zym::kCmdRawPassThrough && dataLength + 7 > kBufferSize)) {
        // Refused before anything is sent.
        return kInvalidArgument;
    }
    ZymIoRequest request;
    // Defaults to 60 seconds; the switch adjusts the timeout and flags for particular commands.
    request.timeoutMs = 60000;
    request.flags = 0;
    switch (command) {
        case zym::kCmdHttpTunnel:
            request.flags |= kRequestHttpTunnel;
            break;
        case zym::kCmdSystemInfo:
        case zym::kCmdCreateRaidSet:
            request.timeoutMs = 3000;
            break;
        case zym::kCmdReadDiagnosticLog:
            request.timeoutMs = 0;
            break;
        case zym::kCmdReservedRawEC:
            request.flags |= kRequestReservedRaw | kRequestRaw;
            break;
        case zym::kCmdReservedRawED:
            request.flags |= kRequestReservedRaw;
            break;
        case zym::kCmdRawPassThrough:
            request.flags |= kRequestRaw;
            break;
        default:
            break;
    }
    // Only the low ten bits count, so the most is 1023 seconds, and zero keeps the command's
    // default. For example, 0x402 gives 2000 ms.
    if ((timeoutSeconds & 0x3FF) != 0) {
        request.timeoutMs = (timeoutSeconds & 0x3FF) * 1000u;
    }
    // Read from the cached system-information record. While Attach has that record cleared, this
    // byte is 0 and the flag stays off.
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        request.flags |= kRequestGeneration3;
    }

    std::vector<uint8_t> sendBuffer;
    std::unique_ptr<uint8_t[]> receiveBuffer;
    // Raw pass-through sends the caller's bytes as they are and receives straight into reply; no
    // frame is built or checked.
    if (command == zym::kCmdRawPassThrough) {
        request.sendData = data;
        request.sendLength = dataLength;
        request.recvData = reply;
        // A null reply gets zero capacity, so the transport is given no room to write into.
        request.recvCapacity = reply != nullptr ? replyCapacity : 0;
    } else {
        sendBuffer.assign(static_cast<size_t>(dataLength) + 7, 0);
        // The transport writes what it received; only the frame header is read when it
        // wrote nothing, so only that is cleared.
        receiveBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
        std::memset(receiveBuffer.get(), 0, 16);
        // Counts the command byte plus the data; for example, 16 data bytes give 17.
        int length = dataLength + 1;
        std::memcpy(sendBuffer.data(), kFrameSignature, 3);
        WriteLe16(sendBuffer.data() + kFrameLength, static_cast<uint16_t>(length));
        sendBuffer[kFrameCode] = command;
        if (dataLength > 0) {
            std::memcpy(sendBuffer.data() + kFrameData, data, static_cast<size_t>(dataLength));
        }
        // The checksum byte follows the data and covers the length field, command and data, which
        // is length + 2 bytes.
        sendBuffer[kFrameCode + length] =
            FrameChecksum(sendBuffer.data() + kFrameLength, static_cast<size_t>(length + 2));
        request.sendData = sendBuffer.data();
        // The whole frame: length + 6, which equals dataLength + 7.
        request.sendLength = length + 6;
        request.recvData = receiveBuffer.get();
        request.recvCapacity = kBufferSize;
    }

    int count = 0;
    // Each kTransportResend sends again. Because attempt starts at 0, there are at most 17
    // dispatches before kTransportError.
    for (int attempt = 0;; ++attempt) {
        // Cleared so a status from the previous attempt does not carry over.
        request.status = 0;
        count = Dispatch(&request);
        if (count != ::kTransportResend) {
            break;
        }
        if (attempt == kMaxResends) {
            return kTransportError;
        }
    }
    // Negative counts are transport failures.
    if (count < 0) {
        return MapTransportResult(count);
    }
    // For raw pass-through, count is the number of bytes the transport put into reply.
    if (command == zym::kCmdRawPassThrough) {
        replyLength = count;
        return kOk;
    }

    const uint8_t* frame = receiveBuffer.get();
    constexpr int kOverhead = static_cast<int>(kFrameOverhead);
    if (count < kOverhead) {
        return kShortReply;
    }
    int length = ReadLe16(frame + kFrameLength);
    // An extended frame takes its length from the byte count and skips the checksum test.
    bool extended = length == kFrameExtendedMark;
    if (extended) {
        length = count - kOverhead;
    }
    // The reply needs the signature, at least as many payload bytes as its length field claims,
    // and a matching checksum unless extended.
    bool frameOk = std::memcmp(frame, kFrameSignature, 3) == 0 && count - kOverhead >= length &&
                   (extended || frame[kFrameCode + length] ==
                                    FrameChecksum(frame + kFrameLength, static_cast<size_t>(length + 2)));
    if (!frameOk) {
        // The diagnostic log counts as success even when its frame does not check, with
        // replyLength still 0.
        return command == zym::kCmdReadDiagnosticLog ? kOk : kBadReply;
    }
    // A status reply: one byte, a letter from 'A' to 'j'.
    uint8_t status = frame[kFrameCode];
    // Applies only to a single-byte reply in 0x41..0x6A. For kCmdEventHead, such a byte is copied
    // as payload instead.
    if (count == kOverhead + 1 && command != zym::kCmdEventHead && status >= 0x41 && status <= 0x6A) {
        if (status == zym::kStatusAccepted) {
            return kOk;
        }
        if (status == zym::kStatusPasswordRequired) {
            return kPasswordRequired;
        }
        // Any other status letter comes back as its character code; for example, 'B' gives 66.
        return status;
    }
    // Set before the capacity check, so on kReplyTooLarge it tells how many bytes the reply
    // needed.
    replyLength = count - kOverhead;
    if (replyLength > replyCapacity || reply == nullptr) {
        return kReplyTooLarge;
    }
    // The copy starts at the code byte, so reply[0] is the reply's code byte.
    std::memcpy(reply, frame + kFrameCode, static_cast<size_t>(replyLength));
    return kOk;
}

// Accepts passwords of 1 to 15 characters. The 16-byte block is the length byte, then the
// characters, then zeros; for example, "abc" gives 03 'a' 'b' 'c' followed by twelve zeros.
int CZymlib::Login(const char* password) {
    if (password == nullptr || *password == '\0' || strlen(password) > 15) {
        return kInvalidArgument;
    }
    uint8_t data[16] = {};
    data[0] = static_cast<uint8_t>(strlen(password));
    std::memcpy(data + 1, password, strlen(password));
    uint8_t reply[16];
    int length = 0;
    return SendCommand(zym::kCmdLogin, data, sizeof(data), reply, sizeof(reply), length);
}

// The record must hold kInquiryRecordSize bytes. It is written only on kOk, so a failure leaves it
// as it was.
int CZymlib::GetInquiry(uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdInquiry, nullptr, 0, reply, sizeof(reply), length);
    if (result == kOk) {
        std::memcpy(record, reply, zym::kInquiryRecordSize);
    }
    return result;
}

// On success it also refreshes the cache that SysInfoByte, the firmware checks and SendCommand's
// generation flag read.
int CZymlib::GetSystemInfo(uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdSystemInfo, nullptr, 0, reply, sizeof(reply), length);
    if (result == kOk) {
        std::memcpy(record, reply, zym::kSysInfoSize);
        std::lock_guard<std::mutex> guard(m_sysInfoLock);
        std::memcpy(m_sysInfo, reply, zym::kSysInfoSize);
    }
    return result;
}

// Returns 0 when the product name starts with one of the three listed names, 1 when it does not,
// or the inquiry's error code.
int CZymlib::IsNorlaSubsystem() {
    uint8_t record[zym::kInquiryRecordSize] = {};
    int result = GetInquiry(record);
    if (result != kOk) {
        return result;
    }
    for (const char* product : {"Norla RAID Subsystem", "Norla JBOD Subsystem", "Norla JBOD 6G Subsystem"}) {
        if (StartsWith(record, product)) {
            return 0;
        }
    }
    return 1;
}

// JBOD mode is switched on before the inquiry, which the JBOD filter lets through. It stays on
// only when the product name starts with one of the two enclosure names.
void CZymlib::RunJbodTest() {
    m_jbodMode = 1;
    uint8_t record[zym::kInquiryRecordSize] = {};
    bool enclosure = GetInquiry(record) == kOk && (StartsWith(record, "Norla JBOD Subsystem") ||
                                                   StartsWith(record, "Norla 6G JBOD Subsystem"));
    m_jbodMode = enclosure ? 1 : 0;
}

// Replaces the transport, sends an inquiry, runs the JBOD test, and clears then reloads system
// information. It then tests for JBOD again and sizes the event buffers unless JBOD mode is on.
int CZymlib::Attach(std::unique_ptr<ZymInterface> transport) {
    if (!transport) {
        return kInvalidArgument;
    }
    // On re-attach, the event buffers, JBOD mode and cached hardware class are reset, so nothing
    // from the previous controller carries over.
    if (m_transport) {
        m_eventPage.clear();
        m_eventCache.clear();
        m_eventReadIndex = m_eventWriteIndex = m_eventCount = 0;
        m_jbodMode = 0;
        m_hardwareClass = -1;
    }
    m_transport = std::move(transport);
    // At least 8, whatever the transport reports.
    m_maxTransfer = std::max(m_transport->MaxTransferSize(), 8);

    uint8_t scratch[zym::kInquiryRecordSize];
    // Asked for its effect on the controller only: attaching goes on whatever it answers.
    (void)GetInquiry(scratch);
    RunJbodTest();
    {
        std::lock_guard<std::mutex> guard(m_sysInfoLock);
        // Cleared so the reload goes out without the previous record's generation-3 flag.
        std::memset(m_sysInfo, 0, sizeof(m_sysInfo));
    }
    uint8_t info[zym::kSysInfoSize];
    int result = GetSystemInfo(info);
    if (result != kOk) {
        return result;
    }
    // Runs again now that requests carry the new record's generation flag.
    RunJbodTest();
    if (m_jbodMode) {
        return kOk;
    }
    int queue = std::max(GetEventQueueSize(), 0);
    m_eventPage.assign(zym::kEventPageSize, 0);
    // One page per 16 queue entries. A queue of 256 gives 16 pages; fewer than 16 entries give an
    // empty cache.
    m_eventCache.assign(static_cast<size_t>(queue / 16) * zym::kEventPageSize, 0);
    return kOk;
}

// Stores a result once found. It answers -1 without storing it when the inquiry fails or the model
// is 0x7310 or 0x7320.
int CZymlib::GetHardwareClass() {
    int cached = m_hardwareClass;
    if (cached >= 0) {
        return cached;
    }
    uint8_t inquiry[64] = {};
    if (GetInquiry(inquiry) != kOk) {
        return -1;
    }
    unsigned model = static_cast<unsigned>(zym::InquiryView(inquiry).ModelNumber(16));
    if (model == 0x7310 || model == 0x7320) {
        return -1;
    }
    int hardwareClass;
    uint8_t family = SysInfoByte(zym::kSysInfoFamily);
    // Family 8 or 9 with a maximum of 0x80 volumes gives 3 when the 22476-byte area is too small
    // for the reply, and 2 otherwise. Families 8 and 9 with any other maximum give 1, and all
    // other families give 0.
    if (family != 8 && family != 9) {
        hardwareClass = 0;
    } else if (SysInfoByte(zym::kSysInfoMaxVolumes) == 0x80) {
        std::vector<uint8_t> area(22476, 0);
        int result = ReadSettingsArea(area.data(), area.size());
        hardwareClass = result == kReplyTooLarge ? 3 : 2;
        // An area that could not be read (a password is wanted, say) says nothing about
        // its size: answer for now, but ask again next time.
        if (result != kOk && result != kReplyTooLarge) {
            return hardwareClass;
        }
    } else {
        hardwareClass = 1;
    }
    m_hardwareClass = hardwareClass;
    return hardwareClass;
}

// The four bytes are copied as given, without any byte-order conversion.
int CZymlib::SetHostAddress(uint32_t addressNetworkOrder) {
    std::vector<uint8_t> data = SignedData(zym::kSignatureNu, zym::kSubSetHostAddress, zym::kSignedPadded);
    std::memcpy(data.data() + zym::kSignedHostAddress, &addressNetworkOrder, 4);
    uint8_t reply[2048];
    int length = 0;
    return SendCommand(zym::kCmdSigned, data.data(), static_cast<int>(data.size()), reply, sizeof(reply),
                       length);
}

// Needs the cached record to show a valid network and the IPv6 feature. It returns the gateway
// read's result; failed flag or address reads only leave their fields zero.
int CZymlib::GetIPv6Info(uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoNetworkValid) == 0 ||
        !(SysInfoByte(zym::kSysInfoFeatures) & zym::kSysInfoFeatureIpv6)) {
        return kNotAvailable;
    }
    std::memset(record, 0, zym::kIpv6InfoSize);
    uint8_t item[1024] = {};
    int length = 0;
    // Each of the two low bits is stored as its own 0 or 1 byte.
    if (ReadSetting(settings_item::kIpv6Flags, item, length) == kOk) {
        record[zym::kIpv6InfoFlagBit0] = item[0] & 0x1;
        record[zym::kIpv6InfoFlagBit1] = (item[0] >> 1) & 0x1;
    }
    if (ReadSetting(settings_item::kIpv6Address, item, length) == kOk) {
        std::memcpy(record + zym::kIpv6InfoAddress, item,
                    std::min<size_t>(static_cast<size_t>(length), zym::kIpv6InfoTextSize));
    }
    // Cleared so no address bytes remain in item when the gateway is read.
    std::memset(item, 0, sizeof(item));
    int result = ReadSetting(settings_item::kIpv6Gateway, item, length);
    // A gateway item longer than 64 bytes is refused and leaves its field zero.
    if (result == kOk && length > 64) {
        result = kInvalidArgument;
    }
    if (result == kOk) {
        std::memcpy(record + zym::kIpv6InfoGateway, item,
                    std::min<size_t>(static_cast<size_t>(length), zym::kIpv6InfoTextSize));
    }
    record[zym::kIpv6InfoPrefixLength] = 64;
    uint8_t mac[zym::kSysInfoMacSize];
    // Copies the MAC from the cached record. For example, 00:11:22:33:44:55 yields
    // FE80::211:22FF:FE33:4455 below.
    for (size_t i = 0; i < sizeof(mac); ++i) {
        mac[i] = SysInfoByte(zym::kSysInfoMac + i);
    }
    // The link-local address the MAC address gives (modified EUI-64).
    snprintf(reinterpret_cast<char*>(record + zym::kIpv6InfoLinkLocal), zym::kIpv6InfoLinkLocalSize,
             "FE80::%X%02X:%XFF:FE%02X:%X", mac[0] | 0x02, mac[1], mac[2], mac[3], mac[4] * 256 + mac[5]);
    return result;
}

// model is set from the record whatever the inquiry returned, so callers should check the result
// first.
int CBaseController::GetModelNumber(int& model) {
    uint8_t inquiry[64] = {};
    int result = GetInquiry(inquiry);
    model = static_cast<int>(zym::InquiryView(inquiry).ModelNumber(16));
    return result;
}
