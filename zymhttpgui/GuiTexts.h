// Every text, name and fixed number the tray manager shows or relies on, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gui {

// Names shared with the service.
constexpr const char* kServiceName = "ZymHttpProxyService";
// The process name checked at start and in every poll round to tell whether the service runs.
constexpr const char* kServiceExecutable = "ZymHttpSrv";
// Passed to platform::MessagePipePath for the path the pipe server listens on.
constexpr const char* kPipeName = "\\\\.\\pipe\\zymnamedpipe";
constexpr const char* kInstanceName = "ZymHttpSrvGUI";

// Files in the manager's own directory.
constexpr const char* kServiceConfigFile = "zymhttpsrv.conf";
constexpr const char* kOwnConfigFile = "ZymHttpGui.conf";
// The message list's lines are also appended to this file in the manager's own directory.
constexpr const char* kMessageLogFile = "ZymHttpSrv.log";
constexpr const char* kLogoFile = "logo.ico";

// Status round interval: 10000 ms, one round every ten seconds.
constexpr int kStatusTimerMs = 10000;
// Discovery tries in a wait round, at start and on Re-Sync.
constexpr int kStartupTries = 5;

constexpr const char* kAppTitle = "ZymHttpSrvGUI";
constexpr const char* kWindowTitle = "ZYMHTTPSRVGUI";
constexpr const char* kOneInstance = "Application has one instance in the system";
constexpr const char* kNoServiceAtStart = "No Service Found!!";
constexpr const char* kNoService = "No Service Found";
constexpr const char* kSelectRow = "Please select a Controller or Cfg Assistant!!";
constexpr const char* kAreYouSure = "Are you sure?";
constexpr const char* kErrorCaption = "Error";
constexpr const char* kQueryFailed = "%s failed with error %d: %s";

constexpr const char* kStarted = "Application Started.";
// AddMessage drops its trailing line feed.
constexpr const char* kStopped = "Application Stopped!!\n";
// Filled with the announced count after a wait round.
constexpr const char* kControllersFound = "%d controllers found.";
constexpr const char* kLaunch = "Launch %s";

constexpr const char* kBalloonTitle = "Norla Raid Controller";
constexpr const char* kTrayTip = "Double-Click To Launch Manager";

constexpr const char* kMenuFile = "File";
constexpr const char* kMenuClose = "Close";
constexpr const char* kMenuTools = "Tools";
constexpr const char* kMenuResync = "Re-Sync to HTTP Proxy Service";
constexpr const char* kMenuAutoTray = "Auto-Minimize to system tray";
constexpr const char* kMenuAbout = "&About ZYMHTTP...";
constexpr const char* kMenuMinimize = "Mi&nimize";

constexpr const char* kAboutTitle = "About ZYMHTTP";
constexpr const char* kAboutLine1 = "Norla HTTP Proxy Server";
constexpr const char* kAboutLine2 = "Tray manager, version 1.0";

constexpr const char* kLaunchButton = "Launch Browser";
constexpr const char* kCloseButton = "Close";

struct ListColumn {
    const char* title;
    int width;  // pixels
};
// The three controller columns take the device, port and state of each row from
// BuildControllerRows.
constexpr ListColumn kControllerColumns[] = {{"Device", 180}, {"HTTP Port#", 80}, {"State", 80}};
constexpr ListColumn kMessageColumns[] = {{"DateTime", 150}, {"Log", 330}};

constexpr const char* kCfgAssistant = "Cfg Assistant";
// A two-digit number from 1 and the kind name: 1 and PCI give "Controller#01(PCI):".
constexpr const char* kControllerRow = "Controller#%02d(%s):";
constexpr const char* kRunning = "Running";
constexpr const char* kStoppedState = "Stopped";

// Balloon text longer than this is cut, as the tray platform would.
constexpr size_t kBalloonTextLimit = 255;

}  // namespace gui
