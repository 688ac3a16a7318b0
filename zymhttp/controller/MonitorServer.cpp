// The per-controller monitor: alive and kind answers, everything else passed to the firmware.
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "ZymFrame.h"

namespace {
constexpr size_t kMonitorBuffer = 4096;
// The manager waits 2 s for an answer; a firmware answer later than this helps nobody and
// would hold the port.
constexpr unsigned kMonitorRequestSeconds = 5;
}  // namespace

void CBaseControllerInfo::MonitorServer() {
    std::vector<uint8_t> answer(kMonitorBuffer);
    ServeDatagrams(kWorkerMonitor, "MonitorServer", m_monitorSocket, monitorPort, kMonitorBuffer,
                   [&](platform::SocketHandle socket, const uint8_t* request, size_t length,
                       const platform::DatagramPeer& peer) {
                       if (!IsAcceptedDatagram(request, length)) {
                           return;
                       }
                       // Only a whole frame goes to the firmware: a cut-short one would keep it waiting
                       // for the rest. It costs one dropped datagram, like any other bad one.
                       if (request[5] != 0xD0 && request[5] != 0xD1 && !IsWholeFrame(request, length)) {
                           return;
                       }
                       uint8_t command = request[5];
                       LogLine(kLogInformational2, "MonitorServer: Controller[%d] got GUI command = 0x%X\n",
                               index, command);
                       std::vector<uint8_t> fixed;
                       if (command == 0xD0) {
                           fixed = BuildFrame({0x01});
                       } else if (command == 0xD1) {
                           fixed = BuildFrame({static_cast<uint8_t>(GetKind())});
                       }
                       const uint8_t* reply = answer.data();
                       int answerLength = 0;
                       if (!fixed.empty()) {
                           reply = fixed.data();
                           answerLength = static_cast<int>(fixed.size());
                       } else if (SendCommand(zym::kCmdRawPassThrough, request, static_cast<int>(length),
                                              answer.data(), static_cast<int>(answer.size()), answerLength,
                                              kMonitorRequestSeconds) != zymresult::kOk) {
                           answerLength = 0;
                       }
                       // A lost answer is the manager's timeout, as on any datagram exchange.
                       (void)platform::SendDatagram(socket, reply, static_cast<size_t>(answerLength), peer);
                       LogLine(kLogInformational2,
                               "MonitorServer: Controller[%d] sent [%d] bytes back to the manager.\n", index,
                               answerLength);
                   });
}
