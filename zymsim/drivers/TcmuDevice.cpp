/*
 * Answers the SCSI commands that the kernel's target_core_user backstore queues in a ring shared
 * through a uio device. AnswerCdb answers housekeeping commands itself and, for a disk, serves an
 * empty medium of m_blocks blocks. It forwards READ BUFFER, WRITE BUFFER and nonzero VPD pages
 * through AskSession to the driver session as encoded SCSI pass-through requests. Start finds the
 * uio device by name, maps it, creates the session and then starts Serve. Serve alternates between
 * HandleRing, which answers the ring's entries and notifies the kernel, and waiting on the uio
 * descriptor or the stop pipe. Stop ends the thread before unmapping.
 */
#include "TcmuDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ByteOrder.h"
#include "PassThroughRecords.h"
#include "PlatformPaths.h"

namespace zymsim {

namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStop = 0x1B;
constexpr uint8_t kPreventRemoval = 0x1E;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kRead16 = 0x88;
constexpr uint8_t kWrite16 = 0x8A;
constexpr uint8_t kServiceActionIn16 = 0x9E;
constexpr uint8_t kReadCapacity16Action = 0x10;

constexpr uint8_t kProcessorType = 0x03;
constexpr uint8_t kDiskType = 0x00;
constexpr uint32_t kBlockSize = 512;
constexpr uint8_t kControllerVpdPage = 0xC7;

constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kInvalidOpcode = 0x20;
constexpr uint8_t kInvalidField = 0x24;

// Builds a CHECK CONDITION with fixed-format sense and the ILLEGAL REQUEST key. The additional
// length counts the bytes after the 8-byte header.
TcmuAnswer IllegalRequest(uint8_t additionalCode) {
    TcmuAnswer answer;
    answer.status = zym::kScsiStatusCheckCondition;
    answer.sense.assign(zym::kSenseFixedLength, 0);
    answer.sense[zym::kSenseResponseCode] = zym::kSenseFixedCurrent;
    answer.sense[zym::kSenseKey] = kIllegalRequest;
    answer.sense[zym::kSenseAdditionalLength] = zym::kSenseFixedLength - 8;
    answer.sense[zym::kSenseAdditionalCode] = additionalCode;
    return answer;
}

// Only the data-in bytes are set; status and sense keep TcmuAnswer's defaults.
TcmuAnswer Good(std::vector<uint8_t> data = {}) {
    TcmuAnswer answer;
    answer.dataIn = std::move(data);
    return answer;
}

// Pads with spaces up to width and cuts longer text at width. bytes must already hold at + width
// bytes.
void PutText(std::vector<uint8_t>& bytes, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
    }
}

// Standard INQUIRY data: SPC-3, the maker's vendor identification and the product.
std::vector<uint8_t> StandardInquiry(bool disk, const ControllerProfile& profile) {
    // Fixed 36-byte response; byte 4 is the additional length, 36 - 5 = 31. The revision field
    // drops the firmware's first character when it has more than one, so "V1.2" becomes "1.2 "
    // after padding.
    std::vector<uint8_t> data(36, 0);
    data[0] = disk ? kDiskType : kProcessorType;
    data[2] = 0x05;
    data[3] = 0x02;
    data[4] = static_cast<uint8_t>(data.size() - 5);
    PutText(data, 8, 8, "Norla");
    PutText(data, 16, 16, profile.model);
    PutText(data, 32, 4, profile.firmware.size() > 1 ? profile.firmware.substr(1) : profile.firmware);
    return data;
}

// Big-endian: 0x12345678 is written as 12 34 56 78 starting at at.
void PutBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Only the read and write opcodes reach here. A 6-byte CDB with a length of 0 means 256 blocks,
// and every opcode not listed is read as a 16-byte CDB, with its count in bytes 10 to 13.
uint32_t TransferBlocks(const uint8_t* cdb) {
    switch (cdb[0]) {
        case kRead6:
        case kWrite6:
            return cdb[4] == 0 ? 256 : cdb[4];
        case kRead10:
        case kWrite10:
            return static_cast<uint32_t>(cdb[7] << 8 | cdb[8]);
        default:  // 16-byte forms
            return static_cast<uint32_t>(cdb[10] << 24 | cdb[11] << 16 | cdb[12] << 8 | cdb[13]);
    }
}

// The session's answer to a READ BUFFER, WRITE BUFFER or vital product page request.
TcmuAnswer AskSession(IDriverSession& session, const Attachment& attachment, const uint8_t* cdb,
                      size_t cdbLength, const std::vector<uint8_t>& dataOut, uint32_t dataInRoom) {
    // Every opcode except WRITE BUFFER is sent as data-in with dataInRoom as its length; WRITE
    // BUFFER carries dataOut and its size. CDBs longer than 16 bytes are cut to 16.
    zym::ScsiRequest request;
    request.path = static_cast<uint8_t>(attachment.path);
    request.target = static_cast<uint8_t>(attachment.target);
    request.lun = 127;
    request.cdbLength = static_cast<uint8_t>(std::min<size_t>(cdbLength, 16));
    std::copy_n(cdb, request.cdbLength, request.cdb.begin());
    request.dataIn = cdb[0] != kWriteBuffer;
    request.transferLength = request.dataIn ? dataInRoom : static_cast<uint32_t>(dataOut.size());
    if (!request.dataIn) {
        request.dataOut = dataOut;
    }
    platform::DeviceRequest deviceRequest;
    deviceRequest.code = zym::kIoctlScsiPassThroughDirect;
    deviceRequest.outputCapacity = 44 + request.transferLength;
    deviceRequest.input = zym::EncodeScsiRequest(request);
    platform::DeviceReply reply = session.Handle(deviceRequest);
    zym::ScsiResult result;
    // A failed session call or an undecodable result becomes ILLEGAL REQUEST, invalid field,
    // rather than an empty success.
    if (!reply.success || !zym::DecodeScsiResult(reply.output, result)) {
        return IllegalRequest(kInvalidField);
    }
    TcmuAnswer answer;
    answer.status = result.status;
    // Only the first senseLength bytes of the result's sense buffer are passed on.
    answer.sense.assign(result.sense.begin(), result.sense.begin() + result.senseLength);
    answer.dataIn = std::move(result.dataIn);
    return answer;
}

// Gives an empty string when the file cannot be opened or is empty.
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

// Answers commands common to both device types in the first switch. For a processor device,
// anything left over is an invalid opcode; for a disk, the second switch handles the medium
// commands.
TcmuAnswer AnswerCdb(IDriverSession& session, const ControllerProfile& profile, const Attachment& attachment,
                     uint64_t blocks, const uint8_t* cdb, size_t cdbLength,
                     const std::vector<uint8_t>& dataOut, uint32_t dataInRoom) {
    const bool disk = attachment.kind == AttachKind::Drive;
    if (cdbLength == 0) {
        return IllegalRequest(kInvalidOpcode);
    }
    switch (cdb[0]) {
        case kTestUnitReady:
        case kStartStop:
        case kPreventRemoval:
        case kSynchronizeCache:
            return Good();
        // No sense condition is ever kept, so REQUEST SENSE always reports fixed sense with no key
        // set.
        case kRequestSense: {
            std::vector<uint8_t> sense(zym::kSenseFixedLength, 0);
            sense[0] = zym::kSenseFixedCurrent;
            sense[7] = zym::kSenseFixedLength - 8;
            return Good(sense);
        }
        case kInquiry: {
            // With EVPD clear, only page code 0, the standard data, is accepted.
            if ((cdb[1] & 1) == 0) {
                return cdb[2] == 0 ? Good(StandardInquiry(disk, profile)) : IllegalRequest(kInvalidField);
            }
            if (cdb[2] == 0x00) {
                // Supported pages: this list, and the controller's page on a disk.
                std::vector<uint8_t> pages = {disk ? kDiskType : kProcessorType, 0x00, 0x00, 1, 0x00};
                if (disk) {
                    pages[3] = 2;
                    pages.push_back(kControllerVpdPage);
                }
                return Good(pages);
            }
            // Every other VPD page, 0xC7 included, is left to the session to answer or reject.
            return AskSession(session, attachment, cdb, cdbLength, dataOut, dataInRoom);
        }
        case kReadBuffer:
        case kWriteBuffer:
            return AskSession(session, attachment, cdb, cdbLength, dataOut, dataInRoom);
        default:
            break;
    }
    if (!disk) {
        return IllegalRequest(kInvalidOpcode);
    }
    switch (cdb[0]) {
        case kReadCapacity10: {
            std::vector<uint8_t> data(8, 0);
            // Reports the last LBA, capped at 0xFFFFFFFF so that larger media need the 16-byte
            // form. With the 2048 blocks set in Start this gives 2047 and a block size of 512.
            PutBe32(data, 0, static_cast<uint32_t>(std::min<uint64_t>(blocks - 1, 0xFFFFFFFF)));
            PutBe32(data, 4, kBlockSize);
            return Good(data);
        }
        case kServiceActionIn16: {
            // Only the READ CAPACITY(16) service action, taken from the low five bits of byte 1,
            // is supported.
            if ((cdb[1] & 0x1F) != kReadCapacity16Action) {
                return IllegalRequest(kInvalidField);
            }
            std::vector<uint8_t> data(32, 0);
            // The 64-bit last LBA is split into a high and a low big-endian word.
            PutBe32(data, 0, static_cast<uint32_t>((blocks - 1) >> 32));
            PutBe32(data, 4, static_cast<uint32_t>(blocks - 1));
            PutBe32(data, 8, kBlockSize);
            return Good(data);
        }
        // Header only, with no block descriptors or pages: the mode data length is 3 for the
        // 4-byte header and 6 for the 8-byte one.
        case kModeSense6:
            return Good({3, 0, 0, 0});
        case kModeSense10:
            return Good({0, 6, 0, 0, 0, 0, 0, 0});
        case kRead6:
        case kRead10:
        case kRead16:
            // An empty medium: every block reads as zeros.
            return Good(std::vector<uint8_t>(
                std::min<uint64_t>(uint64_t{TransferBlocks(cdb)} * kBlockSize, dataInRoom), 0));
        case kWrite6:
        case kWrite10:
        case kWrite16:
            // Written data is accepted and discarded.
            return Good();
        default:
            return IllegalRequest(kInvalidOpcode);
    }
}

CTcmuDevice::CTcmuDevice(std::shared_ptr<CController> controller, const Attachment& attachment,
                         std::string configName)
    : m_controller(std::move(controller)), m_attachment(attachment), m_configName(std::move(configName)) {}

CTcmuDevice::~CTcmuDevice() {
    Stop();
}

// Scans every uio entry under the sysfs root, which ZYM_SYSFS_ROOT can override. When several
// entries match, the last one read wins.
bool CTcmuDevice::Start(std::string& error) {
    // The uio device's name is "tcm-user/<hba>/<device>/<dev_config>".
    const std::string classDirectory = platform::GetEnvironment("ZYM_SYSFS_ROOT", "/sys") + "/class/uio/";
    std::string found;
    if (DIR* directory = opendir(classDirectory.c_str())) {
        while (dirent* entry = readdir(directory)) {
            std::string name = FirstLine(classDirectory + entry->d_name + "/name");
            const std::string suffix = "/" + m_configName;
            // The name must start with "tcm-user/" and end with "/" plus configName, and it must
            // be longer than that suffix.
            if (name.compare(0, 9, "tcm-user/") == 0 && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found = entry->d_name;
            }
        }
        closedir(directory);
    }
    if (found.empty()) {
        error = "no target_core_user device has the configuration " + m_configName;
        return false;
    }
    // Base 0 accepts a hexadecimal "0x..." size. std::stoul throws on text that does not start
    // with a number.
    m_mapSize = std::stoul(FirstLine(classDirectory + found + "/maps/map0/size"), nullptr, 0);
    m_uio = platform::CFd(open(("/dev/" + found).c_str(), O_RDWR | O_CLOEXEC));
    if (!m_uio.IsOpen()) {
        error = "cannot open /dev/" + found + ": " + std::strerror(errno);
        return false;
    }
    // The whole region from offset 0 is mapped shared, so ring updates are seen by the kernel.
    void* map = mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_uio.Get(), 0);
    if (map == MAP_FAILED) {
        error = "cannot map /dev/" + found + ": " + std::strerror(errno);
        return false;
    }
    m_map = static_cast<uint8_t*>(map);
    // A fixed medium of 2048 × 512 bytes, 1 MiB.
    m_blocks = 2048;
    // The session must exist before the thread starts, because Serve's HandleRing uses it.
    m_session = MakeDriverSession(*m_controller, m_attachment);
    m_thread = std::thread([this] { Serve(); });
    std::printf("zymsim: serving target_core_user device %s (%s) as %s\n", found.c_str(),
                m_configName.c_str(),
                m_attachment.kind == AttachKind::Drive ? "a disk" : "a processor device");
    std::fflush(stdout);
    return true;
}

// The thread is joined before munmap because HandleRing reads the map. A second call finds no
// thread and no map.
void CTcmuDevice::Stop() {
    if (m_thread.joinable()) {
        m_stop.Signal();
        m_thread.join();
    }
    if (m_map != nullptr) {
        munmap(m_map, m_mapSize);
        m_map = nullptr;
    }
    m_uio.Reset();
}

void CTcmuDevice::Serve() {
    for (;;) {
        // The ring is checked before each wait, so entries queued before the thread started, or
        // while it was busy, are answered.
        HandleRing();
        pollfd fds[2] = {{m_uio.Get(), POLLIN, 0}, {m_stop.ReadEnd(), POLLIN, 0}};
        // EINTR goes round the loop again; any other poll error ends the thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // A signalled stop pipe ends serving even when the uio descriptor is also ready.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            // Reading the uio event count consumes the event, so the next poll waits for new work.
            // The count itself is not used.
            uint32_t count;
            (void)!read(m_uio.Get(), &count, sizeof(count));
        }
    }
}

void CTcmuDevice::HandleRing() {
    auto answer = [this](const tcmu::RingCommand& command) {
        // Each ring entry is answered with the current block count and the controller's profile.
        return AnswerCdb(*m_session, m_controller->Profile(), m_attachment, m_blocks, command.cdb,
                         command.cdbLength, command.dataOut, command.dataInRoom);
    };
    // When the ring helper reports it answered entries, writing 1 to the uio descriptor tells the
    // kernel to collect the completions.
    if (tcmu::AnswerRingEntries(m_map, m_mapSize, answer)) {
        uint32_t one = 1;
        (void)!::write(m_uio.Get(), &one, sizeof(one));
    }
}

}  // namespace zymsim
