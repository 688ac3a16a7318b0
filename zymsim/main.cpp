// zymsim: RAID controllers on the device channel, for tests and demos without hardware.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ControlServer.h"
#include "HelpText.h"
#include "PlatformPaths.h"
#include "Profile.h"
#include "Signals.h"
#include "Simulator.h"

namespace {

// The arguments after --control are joined with single spaces into one command line and sent to
// the running simulator.
int RunControlClient(int argc, char** argv) {
    std::string line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) {
            line += ' ';
        }
        line += argv[i];
    }
    if (line.empty()) {
        std::fprintf(stderr, "zymsim: --control needs a command\n");
        return 2;
    }
    std::string answer;
    if (!zymsim::SendControlCommand(line, answer)) {
        std::fprintf(stderr, "zymsim: no simulator answers at %s\n", zymsim::ControlSocketPath().c_str());
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    // The exit status is 0 only when the answer begins with "OK". compare also handles answers
    // shorter than two characters.
    return answer.compare(0, 2, "OK") == 0 ? 0 : 1;
}

// Without a path the built-in demo profile is loaded, so a plain run needs no file. Load errors
// exit with 2, like argument errors; runtime failures exit with 1.
int Serve(const char* profilePath) {
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    bool loaded = profilePath != nullptr
                      ? zymsim::LoadProfileFile(profilePath, profiles, error)
                      : zymsim::LoadProfileText(zymsim::DemoProfileText(), profiles, error);
    if (!loaded) {
        std::fprintf(stderr, "zymsim: %s\n", error.c_str());
        return 2;
    }
    std::string root = platform::GetDeviceRoot();
    std::error_code code;
    // The error_code overload does not throw. Failure is detected by checking afterwards whether
    // the root is a directory, which also accepts a root that already existed.
    std::filesystem::create_directories(root, code);
    if (!std::filesystem::is_directory(root)) {
        std::fprintf(stderr, "zymsim: cannot create the device root %s\n", root.c_str());
        return 1;
    }

    // Stop signals are waited for below; every thread started from here inherits the mask.
    platform::BlockStopSignals();
    platform::IgnoreBrokenPipes();

    zymsim::CSimulator simulator;
    zymsim::CControlServer control(simulator);
    // The control server starts only if every profile was added. Either error ends the run with
    // status 1.
    error = simulator.Add(profiles);
    if (error.empty()) {
        control.Start(zymsim::ControlSocketPath(), error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "zymsim: %s\n", error.c_str());
        return 1;
    }
    for (const zymsim::ControllerProfile& p : profiles) {
        std::string devices;
        for (const zymsim::Attachment& attachment : p.Attachments()) {
            devices += (devices.empty() ? "" : ", ") + zymsim::AttachmentDeviceName(attachment);
        }
        std::printf("zymsim: %s %s %s on %s\n", zymsim::KindName(p.kind), p.model.c_str(), p.serial.c_str(),
                    devices.c_str());
    }
    std::printf("zymsim: ready in %s\n", root.c_str());
    // The flush lets a process that reads stdout through a pipe see the ready line at once.
    std::fflush(stdout);

    platform::WaitForStopSignal();
    // The control server stops before the controllers are removed, so no command can reach a
    // simulator that is being torn down.
    control.Stop();
    simulator.RemoveAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --control are accepted with any number of arguments. --print-demo must stand
    // alone.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(zymsim::HelpText(), stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--control") == 0) {
        return RunControlClient(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "--print-demo") == 0) {
        std::fputs(zymsim::DemoProfileText().c_str(), stdout);
        return 0;
    }
    // Only one argument not starting with '-' is taken as a profile path. Anything else exits with
    // 2.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "zymsim: unexpected arguments; see zymsim --help\n");
        return 2;
    }
    return Serve(argc == 2 ? argv[1] : nullptr);
}
