// Whether a program is running, by the name of its executable: the manager asks platform.
#pragma once

#include "RunningProcesses.h"

namespace gui {

using platform::IsProcessRunning;

}  // namespace gui
