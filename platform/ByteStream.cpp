/*
 * Loops Write over the unsent tail, advancing past each short count, until all length bytes are
 * out.
 */
#include "ByteStream.h"

namespace platform {

long ByteStream::WriteAll(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        long count = Write(bytes + sent, length - sent);
        if (count <= 0) {
            // A zero count stops the loop too, so a carrier that accepts nothing cannot make it
            // spin.
            return sent > 0 ? static_cast<long>(sent) : -1;
        }
        sent += static_cast<size_t>(count);
    }
    return static_cast<long>(sent);
}

}  // namespace platform
