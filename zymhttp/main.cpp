// Entry of the proxy program: prepares the process, then carries out a command-line
// switch or hands the main thread to the service manager.
#include <cstdio>
#include <cstring>
#include <string>

#include "CConfigFile.h"
#include "CDebugX.h"
#include "CStrUtil.h"
#include "CZymHttpProxyServer.h"
#include "CZymHttpService.h"
#include "ControllerAttachments.h"
#include "PlatformPaths.h"
#include "Poller.h"
#include "SetPasswordCommand.h"
#include "Signals.h"
#include "SystemLog.h"
#include "TestAlert.h"

int main(int argc, char** argv) {
    // The process-wide objects, constructed in an order that lets each one's destructor
    // still use the ones it needs (trace and store outlive the service and the server).
    CDebugX& debug = CDebugX::Instance();
    CConfigFile& config = CConfigFile::Instance();
    static CZymHttpProxyServer server;
    static CZymHttpService service("ZymHttpProxyService", server);

    RegisterControllerAttachments();

    // A client that goes away must not end the process.
    platform::IgnoreBrokenPipes();
    // Waiting clients of the site and the proxies each hold a descriptor; thousands may wait.
    platform::RaiseDescriptorLimit();

    // Every file lives in the program directory, or where ZYM_LAYOUT puts each kind.
    platform::FileLayout layout;
    if (!platform::GetFileLayout(layout)) {
        // Of the developer trace that would follow as the objects go away, only errors remain.
        debug.SetThreshold(kTraceError);
        std::fprintf(stderr, "ZymHttpSrv: ZYM_LAYOUT=%s is not a file layout (known: fhs, or unset)\n",
                     platform::GetEnvironment("ZYM_LAYOUT").c_str());
        return kExitFailure;
    }
    // Every file the program opens is named by its full path, so a failure here changes
    // nothing it reads or writes; relative names in the settings start from the settings file.
    (void)platform::SetCurrentDirectory(layout.configDirectory);
    std::string configPath = layout.configDirectory + "zymhttpsrv.conf";
    std::string debugPath = layout.logDirectory + "zymhttpsrv.debug";
    server.SetFileDirectories(layout.stateDirectory, layout.logDirectory);
    // Settings that cannot be saved or read go to the error log (named at server start).
    config.SetReporter([](bool serious, const std::string& text) {
        server.ErrorLog().WriteLog(serious ? kLogError : kLogWarning, "%s\n", text.c_str());
    });

    config.SetPath(configPath);
    std::string debugMode;
    if (config.GetValue(settings::kDebugMode, debugMode)) {
        long mode = CStrUtil::DecimalValue(debugMode);
        if (mode >= 1 && mode <= 3) {
            debug.OpenDebugFile(debugPath);
        }
    }
    debug.SetThreshold(1);
    debug.SetOutputMode(CDebugX::kDebugChannel);

    std::vector<CommandSwitch> programSwitches{
        {{"--set-password"},
         "",
         "set the configuration site's password, which turns its login on (asked twice on a\n"
         "terminal, or one line from standard input)",
         [&layout](const std::string&) { return RunSetPasswordCommand(layout.stateDirectory); }},
        {{"--test-alert"},
         "KIND",
         "send a test alert as the service would (KIND: mail or trap) and print the mail\n"
         "session (credentials hidden) or where the trap went",
         [&debug](const std::string& kind) {
             // The outcome is what the command prints; of the developer trace, errors only.
             debug.SetThreshold(kTraceError);
             return RunTestAlertCommand(server, kind);
         }},
    };
    if (!service.ParseStandardArgs(argc, argv, std::move(programSwitches))) {
        platform::WriteDebugOutput(service.GetName(), "[ZymHTTP] StartService()");
        service.StartService();
    } else {
        // A switch's output is what it says: of the developer trace that would follow it
        // on standard error as the objects go away, only errors remain.
        debug.SetThreshold(kTraceError);
    }
    // Threads a stop gave up waiting for end before any process-wide object they use goes.
    server.WaitForStragglers();
    return service.GetExitCode();
}
