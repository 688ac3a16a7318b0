// Who a controller is, as the metrics and the JSON API name it: from the system
// information the library keeps, so naming one never asks the controller.
#pragma once

#include <string>

class CBaseControllerInfo;

struct ControllerIdentity {
    std::string model;  // model name and suffix, "ZYM-1880"
    std::string serial;
    std::string firmware;    // "V1.70"
    std::string attachment;  // "miniport", "sas", "scsi", "nvme", "serial", "unknown"
};

ControllerIdentity DescribeController(const CBaseControllerInfo& controller);

// The name of an attachment kind (kKindSas ...) as above.
const char* AttachmentName(int kind);
