// Two byte streams joined in memory, like the two ends of a connection, so a protocol's
// dialogue can be run and checked without sockets. Each end may be used by its own thread.
#pragma once

#include <memory>
#include <utility>

#include "ByteStream.h"

namespace platform {

// What one end writes, the other reads, in order. Closing an end lets the other read what
// is left and then the end of the stream (0); writing to a closed connection fails. Reads
// block up to the end's I/O timeout (none until one is set) and then fail with
// WouldBlock().
std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> MakeMemoryStreamPair();

}  // namespace platform
