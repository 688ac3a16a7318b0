// The per-controller monitor: alive and kind answers, everything else passed to the firmware.
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "ZymFrame.h"

namespace {
constexpr size_t kMonitorBuffer = 4096;
}

void CBaseControllerInfo::MonitorServer() {
    // One answer buffer serves every request of the loop, and its 4,096 bytes also cap what the
    // firmware pass-through may return.
    std::vector<uint8_t> answer(kMonitorBuffer);
    ServeDatagrams(
        "MonitorServer", m_monitorSocket, monitorPort, kMonitorBuffer,
        [&](platform::SocketHandle socket, const uint8_t* request, size_t length,
            const platform::DatagramPeer& peer) {
            // A datagram that fails the acceptance test gets no reply at all.
            if (!IsAcceptedDatagram(request, length)) {
                return;
            }
            uint8_t command = request[5];
            LogLine(kLogInformational2, "MonitorServer: Controller[%d] got GUI command = 0x%X\n", index,
                    command);
            std::vector<uint8_t> fixed;
            // Two commands are answered locally with a one-byte frame: 0xD0 with 1, and 0xD1 with
            // the controller's kind.
            if (command == 0xD0) {
                fixed = BuildFrame({0x01});
            } else if (command == 0xD1) {
                fixed = BuildFrame({static_cast<uint8_t>(GetKind())});
            }
            // When the pass-through fails, the length is zeroed and an empty datagram still goes
            // back, so every accepted request gets a reply.
            const uint8_t* reply = answer.data();
            int answerLength = 0;
            if (!fixed.empty()) {
                reply = fixed.data();
                answerLength = static_cast<int>(fixed.size());
            } else if (SendCommand(zym::kCmdRawPassThrough, request, static_cast<int>(length), answer.data(),
                                   static_cast<int>(answer.size()), answerLength) != zymresult::kOk) {
                answerLength = 0;
            }
            platform::SendDatagram(socket, reply, static_cast<size_t>(answerLength), peer);
            LogLine(kLogInformational2,
                    "MonitorServer: Controller[%d] sent [%d] bytes back to the manager.\n", index,
                    answerLength);
        });
}
