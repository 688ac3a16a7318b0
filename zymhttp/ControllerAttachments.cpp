#include "ControllerAttachments.h"

#include <memory>

#include "CControllerSet.h"
#include "WinZymIoctlInterface.h"

namespace {
// Opens the transport on one port and hands it to a new controller; the controller is
// kept even when its identification fails (its operations then report their own codes).
template <typename Transport>
ControllerPtr ProbePort(int port) {
    auto transport = std::make_unique<Transport>();
    if (!transport->Open(port)) {
        return nullptr;
    }
    auto controller = std::make_shared<CBaseControllerInfo>();
    controller->Attach(std::move(transport));
    return controller;
}
}  // namespace

void RegisterControllerAttachments() {
    CControllerSet::RegisterProber(
        kKindPciMiniport, [](int, int port, int, int) { return ProbePort<WinZymMSRIoctlInterface>(port); });
    CControllerSet::RegisterProber(
        kKindSas, [](int, int port, int, int) { return ProbePort<WinZymSASIoctlInterface>(port); });
}
