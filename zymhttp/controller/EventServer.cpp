// The event thread of a controller: polls its event log and reports every new event.
#include <chrono>

#include "AlertDispatch.h"
#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CDebugX.h"
#include "CNTService.h"
#include "Clock.h"
#include "ControllerSnapshot.h"
#include "DeviceRescan.h"
#include "EventTexts.h"
#include "ServicePipe.h"
#include "ZymProtocol.h"

namespace {
constexpr std::chrono::milliseconds kSuspendedPause{1000000};
constexpr std::chrono::milliseconds kIdlePause{100};
constexpr unsigned kEventRecordId = 110;
constexpr size_t kDisplayNameLimit = 64;
constexpr size_t kEventMessageLimit = 2047;

long PollIntervalSeconds() {
    std::string value;
    if (!CConfigFile::Instance().GetValue(settings::kEventPollingInterval, value)) {
        return settings::kDefaultEventPollSeconds;
    }
    return CStrUtil::DecimalValue(value);
}

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void CBaseControllerInfo::EventServer() {
    const long interval = PollIntervalSeconds();
    // Events already in the log when the thread starts are never reported.
    int count = 0;
    // A failed first read only means the first poll takes the head it finds as the start.
    const bool answeredAtStart = ControllerAnswered(ReadEvents(false, count));
    long long noted = NowSeconds();
    LogLine(kLogInformational, "EventServer: Controller[%d] is starting.\n", index);
    // An event logged from here on is after the start mark, so it is reported.
    WorkerReady(kWorkerEvent);
    monitor.PollEnded(answeredAtStart);
    auto stopping = [this] { return runFlag != 1; };
    if (answeredAtStart) {
        monitor.StoreSnapshot(ReadControllerSnapshot(*this, stopping));
    }
    if (interval == 0) {
        runFlag = 0;
    }
    while (runFlag == 1) {
        if (suspendFlag == 1) {
            // A stop is noticed at once; a resume when the long pause ends.
            PauseUnlessStopped(kSuspendedPause);
            continue;
        }
        long long now = NowSeconds();
        if (now - noted > interval) {
            bool answered = ControllerAnswered(PollControllerEvents());
            monitor.PollEnded(answered);
            // The arrays and sensors are read on the poll's cycle, never for a reader of them.
            if (answered && monitor.SnapshotDue()) {
                monitor.StoreSnapshot(ReadControllerSnapshot(*this, stopping));
            }
            CheckNoEventNotice(*this, platform::GetTickCount32());
            noted = NowSeconds();
        }
        PauseUnlessStopped(kIdlePause);
    }
    LogLine(kLogInformational, "EventServer: Controller[%d] has stopped.\n", index);
}

int CBaseControllerInfo::PollControllerEvents() {
    uint8_t info[zym::kSysInfoSize] = {};
    int result = GetSystemInfo(info);
    if (result != zymresult::kOk) {
        return result;
    }
    // The clock is set again at the next poll; the events are read either way.
    (void)SetControllerTime(false);
    int count = 0;
    result = ReadEvents(true, count);
    if (result != zymresult::kOk || count == 0) {
        return result;
    }
    char name[kDisplayNameLimit] = {};
    GetControllerDisplayName(name, sizeof(name));
    EventSource source;
    source.index = index;
    source.displayName = name;
    zym::SystemInfoView system(info);
    source.hostBusKind = system.ScsiHost();
    source.generation = system.Generation();
    // Oldest first: index count-1 is the oldest of the new events.
    for (int position = count - 1; position >= 0; --position) {
        uint8_t record[zym::kEventRecordSize] = {};
        if (!GetEvent(position, record)) {
            continue;
        }
        ClassifiedEvent event = ClassifyEvent(record, source);
        if (event.reported) {
            ReportEvent(event, EventTimeText(record), position);
        }
    }
    return result;
}

void CBaseControllerInfo::ReportEvent(const ClassifiedEvent& event, const std::string& timeText,
                                      int position) {
    const int level = event.level;
    monitor.EventRead(level, timeText, event.line, event.type, event.code);
    if (server != nullptr) {
        server->EventLog().WriteLog(level, "%s %s\n", timeText.c_str(), event.line.c_str());
    }
    std::string message =
        std::string("NorlaRaidCtrl Event(") + EventLevelName(level) + "): " + timeText + " " + event.line;
    message.resize(std::min(message.size(), kEventMessageLimit));
    if (CNTService* service = CNTService::Current()) {
        service->LogEvent(EventLevelLogType(level), kEventRecordId, message.c_str());
    }
    SendPipeMessage(server, "%s %s", timeText.c_str(), event.line.c_str());
    if (server != nullptr) {
        DispatchEventAlerts(*server, *this, level, timeText, event.line, event.type, event.code, position);
        if (level == kLevelUrgent || level == kLevelSerious) {
            server->WriteSupportReport(*this);
        }
    }
    std::string rescanFailure;
    if (event.rescan && platform::RescanLocalHosts(rescanFailure) != 0) {
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceError, "Failed to cmdRescan()\n");
        // The administrator learns why, and that the volumes may not show until the kernel looks.
        if (server != nullptr) {
            server->ErrorLog().WriteLog(kLogError, "Device rescan after a configuration change failed, %s\n",
                                        rescanFailure.c_str());
        }
    }
    RestartNoEventTimer();
}
