// The command frame checks: the expected length a transport reads up to, the checksum
// over that frame, and what the service and the manager accept as a datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CZymlib.h"
#include "ZymFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    IsAcceptedDatagram(bytes.data(), bytes.size());
    IsValidAnswer(bytes.data(), bytes.size());

    int32_t count = static_cast<int32_t>(bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : bytes.size());
    int32_t length = FrameLength(bytes.data(), count);
    if (length >= 0 && length < 6) {
        __builtin_trap();  // a frame is never shorter than its overhead
    }
    // A transport checks the sum only once the whole frame is in.
    if (length >= 6 && length <= count) {
        FrameTotalChecksum(bytes.data(), length);
    }
    return 0;
}
