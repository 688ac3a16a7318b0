/*
 * Maps a COM port name to the terminal it opens: with the simulator backend the device root entry,
 * otherwise an entry of ZYM_SERIAL_LINES picked by the port number.
 */
#include "SerialLines.h"

#include <algorithm>

#include "DeviceBackend.h"
#include "DeviceChannel.h"
#include "PlatformPaths.h"

namespace platform {

namespace {

// A path qualifies only as one of the prefixes followed by one or more digits and nothing else:
// "/dev/ttyUSB0" passes, "/dev/ttyS" and "/dev/ttyS1a" do not.
bool IsSerialLineNode(const std::string& path) {
    for (const char* prefix : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"}) {
        std::string start(prefix);
        if (path.size() > start.size() && path.compare(0, start.size(), start) == 0 &&
            std::all_of(path.begin() + static_cast<long>(start.size()), path.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> ParseSerialLines(const std::string& setting) {
    std::vector<std::string> lines;
    std::string entry;
    auto take = [&] {
        if (!entry.empty()) {
            // Refused entries become "" rather than vanishing, so later entries keep their COM
            // numbers; runs of separators make no entries, so "/dev/ttyS1,,/tmp/x" gives
            // {"/dev/ttyS1", ""}.
            lines.push_back(IsSerialLineNode(entry) ? entry : "");
            entry.clear();
        }
    };
    for (char c : setting) {
        if (c == ',' || c == ' ' || c == '\t') {
            take();
        } else {
            entry += c;
        }
    }
    take();
    return lines;
}

std::string SerialLinePath(const std::string& deviceName) {
    if (SelectedDeviceBackend() == DeviceBackend::kSimulator) {
        return DevicePath(deviceName);
    }
    // Accepts "COM" with one to three digits; the length cap keeps std::stoi small.
    if (deviceName.size() < 4 || deviceName.compare(0, 3, "COM") != 0 ||
        !std::all_of(deviceName.begin() + 3, deviceName.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        deviceName.size() > 6) {
        return "";
    }
    size_t number = static_cast<size_t>(std::stoi(deviceName.substr(3)));
    std::vector<std::string> lines = ParseSerialLines(GetEnvironment("ZYM_SERIAL_LINES"));
    // COM2 takes lines[1]; COM0, or a number past the list, gives "".
    return number >= 1 && number <= lines.size() ? lines[number - 1] : "";
}

}  // namespace platform
