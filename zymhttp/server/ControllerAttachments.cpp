#include "ControllerAttachments.h"

#include <memory>

#include "CControllerSet.h"
#include "WinCommInterface.h"
#include "WinPassThroughInterface.h"
#include "WinZymIoctlInterface.h"

namespace {
// Opens the transport on one port and hands it to a new controller; the controller is
// kept even when its identification fails (its operations then report their own codes).
constexpr int kSerialBaudIndex = 7;  // 115200
constexpr int kSerialStopBits = 0;   // one
constexpr int kScsiProbeLun = 127;

// Hands an opened transport to a new controller; the controller is kept even when its
// identification fails (its operations then report their own codes).
ControllerPtr Attached(std::unique_ptr<ZymInterface> transport) {
    auto controller = std::make_shared<CBaseControllerInfo>();
    (void)controller->Attach(std::move(transport));  // kept either way, as said above
    return controller;
}

template <typename Transport, typename Opener>
ControllerPtr ProbeWith(Opener open) {
    auto transport = std::make_unique<Transport>();
    return open(*transport) ? Attached(std::move(transport)) : nullptr;
}
}  // namespace

void RegisterControllerAttachments() {
    CControllerSet::RegisterProber(kKindPciMiniport, [](int, int port, int, int) {
        return ProbeWith<WinZymMSRIoctlInterface>([port](auto& t) { return t.Open(port); });
    });
    CControllerSet::RegisterProber(kKindSas, [](int, int port, int, int) {
        return ProbeWith<WinZymSASIoctlInterface>([port](auto& t) { return t.Open(port); });
    });
    CControllerSet::RegisterProber(kKindNvme, [](int, int port, int, int) {
        return ProbeWith<WinNvmeInterface>([port](auto& t) { return t.Open(port); });
    });
    CControllerSet::RegisterProber(kKindSerial, [](int, int line, int, int) {
        return ProbeWith<WinCommInterface>(
            [line](auto& t) { return t.Open(line, kSerialBaudIndex, kSerialStopBits); });
    });
    // Bus -1 stands for the physical drives probed after the adapters.
    CControllerSet::RegisterProber(kKindScsi, [](int, int adapter, int bus, int target) {
        return ProbeWith<WinScsiInterface>([=](auto& t) {
            return bus < 0 ? t.OpenPhysicalDrive(adapter) : t.Open(adapter, bus, target, kScsiProbeLun);
        });
    });
}
