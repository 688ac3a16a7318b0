// Which devices the service talks to: the simulator's device channel or the kernel's own
// device nodes (SCSI generic, NVMe character devices, real serial lines, uevents).
#pragma once

namespace platform {

enum class DeviceBackend {
    kSimulator,  // sockets and COMn entries in the device root
    kKernel,     // /dev/sg*, /dev/nvme*, configured tty lines, netlink uevents
};

// ZYM_DEVICES=simulator or ZYM_DEVICES=kernel chooses; without it the simulator's device
// channel is used when ZYM_DEVICE_ROOT is set or the device root exists, the kernel's
// devices otherwise. Read on every call, so a test may switch between runs.
DeviceBackend SelectedDeviceBackend();

// "simulator" or "kernel", for traces.
const char* DeviceBackendName(DeviceBackend backend);

}  // namespace platform
