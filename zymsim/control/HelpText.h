#pragma once

namespace zymsim {

// What zymsim --help prints.
const char* HelpText();

}  // namespace zymsim
