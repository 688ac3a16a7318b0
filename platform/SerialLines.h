// Which terminal a COM port name opens: with the simulator, the COMn entry of the device
// root; with the kernel's devices, the Nth line of ZYM_SERIAL_LINES.
//
// ZYM_SERIAL_LINES lists the real lines the service may probe, separated by commas or
// blanks: "/dev/ttyS1,/dev/ttyUSB0" makes COM1 /dev/ttyS1 and COM2 /dev/ttyUSB0. Only
// /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* nodes are taken; anything else keeps its
// place in the list but opens nothing. Unset, no real line is probed: a probe writes to
// the line, and a modem or console on it must not see that unasked.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The list as written, one entry per COM number; entries that are no serial line are "".
std::vector<std::string> ParseSerialLines(const std::string& setting);

// The terminal to open for "COMn", or "" when there is none.
std::string SerialLinePath(const std::string& deviceName);

}  // namespace platform
