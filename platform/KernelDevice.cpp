/*
 * Answers device-channel control requests with the kernel's own SCSI generic and NVMe controller
 * nodes. Open turns the device name into either one fixed SCSI generic node (physicaldriveN) or a
 * host and controller number (scsiN), and opens no device file yet. IoControl sends each request
 * code to SCSI pass-through, NVMe identify or an NVMe admin command. Each of these decodes the
 * request record, opens its node on first use and keeps it on the object, then encodes the reply
 * record, which IoControl cuts to the caller's buffer. A process-wide reporter, guarded by a
 * mutex, tells each failed open once per path and errno.
 */
#include "KernelDevice.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "ByteOrder.h"
#include "DeviceChannel.h"
#include "PassThroughRecords.h"
#include "PlatformPaths.h"
#include "SystemLog.h"

namespace platform {

namespace {

// Several changes may be queued as separate unit attentions, one per command.
constexpr int kUnitAttentionRetries = 3;

// Process-wide report state: the installed reporter and the "path|errno" keys already told. Both
// are guarded by lock, so reports from several threads neither race nor repeat.
struct AccessReports {
    std::mutex lock;
    std::function<void(const std::string&)> reporter;
    std::set<std::string> told;
};

// A function-local static, so the state is built on first use whatever order other globals are
// initialised in.
AccessReports& Reports() {
    static AccessReports reports;
    return reports;
}

// "scsi12" with prefix "scsi" gives 12; -1 when the rest is not a plain number.
int NumberAfter(const std::string& name, const char* prefix) {
    size_t length = std::strlen(prefix);
    // The prefix must match, and between one and six characters must follow it, so the digit loop
    // stays far below int overflow. "scsi" and "scsi1234567" both give -1.
    if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() > length + 6) {
        return -1;
    }
    int value = 0;
    for (size_t i = length; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        // For "scsi12": 0*10+1 gives 1, then 1*10+2 gives 12.
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

bool Exists(const std::string& path) {
    // F_OK tests only that the path exists, not that it may be opened; open failures are told
    // separately by ReportDeviceAccessOnce.
    return access(path.c_str(), F_OK) == 0;
}

std::string NvmeName(int port) {
    return "nvme" + std::to_string(port);
}

}  // namespace

std::string DeviceNodeDirectory() {
    return GetEnvironment("ZYM_DEV_ROOT", "/dev");
}

// Replacing the reporter keeps the set of keys already told, so those failures stay silent.
void SetDeviceAccessReporter(std::function<void(const std::string& line)> reporter) {
    std::lock_guard<std::mutex> guard(Reports().lock);
    Reports().reporter = std::move(reporter);
}

void ReportDeviceAccessOnce(const std::string& path, const std::string& what, int error) {
    std::string line = "cannot open " + path;
    line.append(" (").append(what).append("): ").append(std::strerror(error));
    if (error == EACCES || error == EPERM) {
        line.append("; the service needs read and write access to it");
    }
    line.append("\n");
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard<std::mutex> guard(Reports().lock);
        // The key joins path and errno, so the same node failing with EACCES and later ENOENT is
        // told twice, but each pair only once.
        if (!Reports().told.insert(path + "|" + std::to_string(error)).second) {
            return;
        }
        // The reporter is copied out and called after the lock is released, so a reporter that
        // calls back into these functions cannot deadlock on the non-recursive mutex.
        reporter = Reports().reporter;
    }
    if (reporter) {
        reporter(line);
    } else {
        WriteDebugOutput("ZymHttpProxyService", line);
    }
}

bool CKernelDevice::Open(const std::string& deviceName) {
    // Every field is reset first, so reopening a handle under another name drops the cached nodes
    // and an earlier Gone state.
    m_sgDevices.clear();
    m_nvme.reset();
    m_gone = false;
    m_port = -1;
    m_drive.reset();
    std::vector<ScsiGenericNode> nodes = ListScsiGenericNodes(SysfsRoot());
    // physicaldriveN pins one SCSI generic node now; m_port stays -1, so NVMe requests on such a
    // handle fail with invalid function.
    if (int drive = NumberAfter(deviceName, "physicaldrive"); drive >= 0) {
        m_drive = FindPhysicalDrive(nodes, drive);
        return m_drive.has_value();
    }
    int port = NumberAfter(deviceName, "scsi");
    if (port < 0) {
        return false;
    }
    // scsiN is accepted when some SCSI generic node sits on host N or the NVMe controller nvmeN
    // exists; the same number may name both, and each request picks which one it uses.
    bool scsiHost = std::any_of(nodes.begin(), nodes.end(),
                                [port](const ScsiGenericNode& node) { return node.address.host == port; });
    if (!scsiHost && !Exists(SysfsRoot() + "/class/nvme/" + NvmeName(port))) {
        return false;
    }
    m_port = port;
    return true;
}

bool CKernelDevice::IoControl(uint32_t code, const uint8_t* input, size_t inputLength, uint8_t* output,
                              size_t outputCapacity, size_t& returned, uint32_t& error) {
    returned = 0;
    error = 0;
    std::vector<uint8_t> reply;
    bool succeeded = false;
    switch (code) {
        case zym::kIoctlScsiPassThroughDirect:
            succeeded = ScsiPassThrough(input, inputLength, reply, error);
            break;
        case zym::kIoctlStorageQueryProperty:
            succeeded = NvmeIdentify(reply, error);
            break;
        case zym::kIoctlStorageProtocolCommand:
            succeeded = NvmeCommand(input, inputLength, outputCapacity, reply, error);
            break;
        default:
            error = kErrorInvalidFunction;
            return false;
    }
    if (!succeeded) {
        return false;
    }
    // A reply longer than the caller's buffer is cut to outputCapacity and still succeeds: a
    // 600-byte reply into a 512-byte buffer returns 512.
    returned = std::min(reply.size(), outputCapacity);
    if (returned > 0) {
        std::memcpy(output, reply.data(), returned);
    }
    return true;
}

// Nodes are cached by name for the handle's lifetime; a failed open is not cached, so the next
// request tries again.
IScsiPassThroughDevice* CKernelDevice::SgDevice(const ScsiGenericNode& node, uint32_t& error) {
    auto found = m_sgDevices.find(node.name);
    if (found != m_sgDevices.end()) {
        return found->second.get();
    }
    auto device = std::make_unique<CSgDevice>();
    const std::string path = DeviceNodeDirectory() + "/" + node.name;
    if (int failure = device->Open(path); failure != 0) {
        ReportDeviceAccessOnce(path, "SCSI " + ScsiAddressText(node.address), failure);
        // Permission errors map to the pass-through access-denied code, and any other errno to a
        // generic I/O device error.
        error = failure == EACCES || failure == EPERM ? kPassThroughAccessDenied : kErrorIoDevice;
        return nullptr;
    }
    return m_sgDevices.emplace(node.name, std::move(device)).first->second.get();
}

bool CKernelDevice::ScsiPassThrough(const uint8_t* input, size_t inputLength, std::vector<uint8_t>& output,
                                    uint32_t& error) {
    zym::ScsiRequest request;
    if (input == nullptr ||
        !zym::DecodeScsiRequest(std::vector<uint8_t>(input, input + inputLength), request)) {
        error = kErrorInvalidParameter;
        return false;
    }
    // A physicaldriveN handle ignores the request's path, target and LUN; a scsiN handle looks its
    // node up on every request from a fresh sysfs listing.
    std::optional<ScsiGenericNode> node = m_drive;
    if (!node) {
        node = FindScsiGenericNode(ListScsiGenericNodes(SysfsRoot()),
                                   {m_port, request.path, request.target, request.lun});
    }
    if (!node) {
        error = kErrorIoDevice;  // nothing answers at that address
        return false;
    }
    IScsiPassThroughDevice* device = SgDevice(*node, error);
    if (device == nullptr) {
        return false;
    }
    ScsiCommand command;
    command.cdb = request.cdb;
    command.cdbLength = request.cdbLength;
    // dataIn takes precedence over dataOut; a request with neither is a non-data command.
    command.direction = request.dataIn            ? ScsiDirection::kFromDevice
                        : request.dataOut.empty() ? ScsiDirection::kNone
                                                  : ScsiDirection::kToDevice;
    command.transferLength = request.transferLength;
    command.dataOut = std::move(request.dataOut);
    command.timeoutSeconds = request.timeoutSeconds;
    // A unit attention is the device telling of a change (its LUNs, a reset) instead of
    // running the command: the first command after a change would fail for nothing.
    ScsiOutcome outcome = device->Execute(command);
    // Three retries after the first attempt, so at most four executions. The last outcome is kept
    // even when it is still a unit attention.
    for (int retry = 0; retry < kUnitAttentionRetries && SenseKey(outcome) == kSenseKeyUnitAttention;
         ++retry) {
        outcome = device->Execute(command);
    }
    // Undelivered means the command never reached the device. A delivered command with a bad
    // status still succeeds here, and the caller reads its status and sense.
    if (!outcome.delivered) {
        error = outcome.error;
        // A node that left sysfs is a removed device: drop it, and tell the transport.
        if (!Exists(SysfsRoot() + "/class/scsi_generic/" + node->name)) {
            m_sgDevices.erase(node->name);
            m_gone = true;
        }
        return false;
    }
    zym::ScsiResult result;
    result.status = outcome.status;
    // Sense data longer than the record's fixed sense buffer is cut to that buffer's size.
    result.senseLength = static_cast<uint32_t>(std::min(outcome.sense.size(), result.sense.size()));
    std::copy_n(outcome.sense.begin(), result.senseLength, result.sense.begin());
    result.dataIn = std::move(outcome.dataIn);
    output = zym::EncodeScsiResult(result);
    return true;
}

// The controller is opened once and kept; a failed open leaves m_nvme empty, so a later request
// tries again.
INvmeAdminDevice* CKernelDevice::NvmeDevice(uint32_t& error) {
    if (m_nvme) {
        return m_nvme.get();
    }
    const std::string name = NvmeName(m_port);
    // m_port < 0 is the physicaldriveN case, which has no controller.
    if (m_port < 0 || !Exists(SysfsRoot() + "/class/nvme/" + name)) {
        error = kErrorInvalidFunction;  // an adapter that is no NVMe controller
        return nullptr;
    }
    auto device = std::make_unique<CNvmeControllerDevice>();
    const std::string path = DeviceNodeDirectory() + "/" + name;
    if (int failure = device->Open(path); failure != 0) {
        ReportDeviceAccessOnce(path, "NVMe controller", failure);
        error = failure == EACCES || failure == EPERM ? kPassThroughAccessDenied : kErrorIoDevice;
        return nullptr;
    }
    m_nvme = std::move(device);
    return m_nvme.get();
}

bool CKernelDevice::NvmeIdentify(std::vector<uint8_t>& output, uint32_t& error) {
    INvmeAdminDevice* device = NvmeDevice(error);
    if (device == nullptr) {
        return false;
    }
    NvmeAdminCommand identify;
    identify.opcode = kNvmeAdminIdentify;
    identify.cdw10 = kNvmeIdentifyControllerCns;
    identify.dataInLength = kNvmeIdentifyLength;
    NvmeAdminOutcome outcome = device->Admin(identify);
    // At least two bytes are needed, because the first little-endian 16-bit word of the identify
    // data goes into the reply's frame.
    if (!outcome.completed || outcome.dataIn.size() < 2) {
        error = outcome.error != 0 ? outcome.error : kErrorIoDevice;
        return false;
    }
    // The query reply's frame around the controller's own identify data.
    output = zym::EncodeNvmeQueryReply(ReadLe16(outcome.dataIn.data()));
    // At most kNvmeIdentifySize bytes are copied, at offset kNvmeQueryReplyData of the frame;
    // shorter identify data leaves the rest of the frame as the encoder built it.
    std::copy_n(outcome.dataIn.begin(), std::min<size_t>(outcome.dataIn.size(), zym::kNvmeIdentifySize),
                output.begin() + zym::kNvmeQueryReplyData);
    return true;
}

bool CKernelDevice::NvmeCommand(const uint8_t* input, size_t inputLength, size_t outputCapacity,
                                std::vector<uint8_t>& output, uint32_t& error) {
    zym::NvmeCommand request;
    if (input == nullptr ||
        !zym::DecodeNvmeCommand(std::vector<uint8_t>(input, input + inputLength), request)) {
        error = kErrorInvalidParameter;
        return false;
    }
    INvmeAdminDevice* device = NvmeDevice(error);
    if (device == nullptr) {
        return false;
    }
    NvmeAdminCommand admin;
    admin.opcode = request.opcode;
    admin.cdw10 = request.cdw10;
    admin.cdw11 = request.cdw11;
    admin.timeoutSeconds = request.timeoutSeconds;
    // A positive direction sends the request's data to the controller, and a negative one reads
    // back as many bytes as the caller's buffer holds, so IoControl never has to cut the reply.
    // Zero moves no data.
    int direction = NvmeOpcodeDirection(request.opcode);
    if (direction > 0) {
        admin.dataOut = std::move(request.data);
    } else if (direction < 0) {
        admin.dataInLength = static_cast<uint32_t>(outputCapacity);
    }
    NvmeAdminOutcome outcome = device->Admin(admin);
    if (!outcome.completed) {
        // A failed outcome that carries no error code is still reported, as an I/O device error.
        error = outcome.error != 0 ? outcome.error : kErrorIoDevice;
        return false;
    }
    output = std::move(outcome.dataIn);
    return true;
}

}  // namespace platform
