/*
 * Chooses the device backend from environment variables. Failing those, it checks whether the
 * device root exists as a directory; nothing is cached.
 */
#include "DeviceBackend.h"

#include <sys/stat.h>

#include "PlatformPaths.h"

namespace platform {

DeviceBackend SelectedDeviceBackend() {
    const std::string chosen = GetEnvironment("ZYM_DEVICES");
    // "real" is accepted as another spelling of kernel. Any other value falls through to the
    // checks below.
    if (chosen == "kernel" || chosen == "real") {
        return DeviceBackend::kKernel;
    }
    if (chosen == "simulator") {
        return DeviceBackend::kSimulator;
    }
    if (!GetEnvironment("ZYM_DEVICE_ROOT").empty()) {
        return DeviceBackend::kSimulator;
    }
    struct stat root {};
    return stat(GetDeviceRoot().c_str(), &root) == 0 && S_ISDIR(root.st_mode) ? DeviceBackend::kSimulator
                                                                              : DeviceBackend::kKernel;
}

const char* DeviceBackendName(DeviceBackend backend) {
    return backend == DeviceBackend::kKernel ? "kernel" : "simulator";
}

}  // namespace platform
