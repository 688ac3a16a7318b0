// One manager per system: platform's instance lock, held while the manager runs.
#pragma once

#include "InstanceLock.h"

namespace gui {

using CSingleInstance = platform::CInstanceLock;

}  // namespace gui
