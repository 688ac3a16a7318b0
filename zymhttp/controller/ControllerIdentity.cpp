/*
 * Builds a controller's identity for the metrics and the JSON API from the system information the
 * library already holds, with trailing spaces removed from its text fields.
 */
#include "ControllerIdentity.h"

#include "CBaseControllerInfo.h"

namespace {

// Removes trailing spaces only. An empty or all-space text becomes empty: find_last_not_of returns
// npos and the erase then starts at 0.
std::string Trimmed(std::string text) {
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

const char* AttachmentName(int kind) {
    switch (kind) {
        case kKindSerial:
            return "serial";
        case kKindPciMiniport:
            return "miniport";
        case kKindScsi:
            return "scsi";
        case kKindSas:
            return "sas";
        case kKindNvme:
            return "nvme";
        default:
            return "unknown";
    }
}

ControllerIdentity DescribeController(const CBaseControllerInfo& controller) {
    std::vector<uint8_t> info = controller.CachedSysInfo();
    ControllerIdentity identity;
    identity.attachment = AttachmentName(controller.GetKind());
    // A record shorter than a full system information block, an empty one included, yields only
    // the attachment name; model, serial and firmware stay empty.
    if (info.size() < zym::kSysInfoSize) {
        return identity;
    }
    zym::SystemInfoView system(info.data());
    identity.model = Trimmed(system.ModelName() + system.ModelSuffix());
    identity.serial = Trimmed(system.Serial());
    identity.firmware = Trimmed(system.Firmware());
    return identity;
}
