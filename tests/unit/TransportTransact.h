// One transaction through a library transport, as the conversation tests drive it: the
// command frame in, the reply frame out, the transport's own completeness test deciding
// when the reply is whole.
#pragma once

#include <algorithm>
#include <cstdint>

#include "CZymlib.h"
#include "LiteralBytes.h"
#include "ZymInterface.h"

// The reply frame, empty when the transport failed; result holds what Transact returned.
inline Bytes Transact(ZymInterface& transport, const Bytes& frame, int& result) {
    Bytes reply(64, 0);
    ZymIoRequest request;
    request.sendData = frame.data();
    request.sendLength = static_cast<int32_t>(frame.size());
    request.recvData = reply.data();
    request.recvCapacity = static_cast<int32_t>(reply.size());
    request.timeoutMs = 2000;
    request.expectedLength = FrameLength;
    result = transport.Transact(request);
    reply.resize(static_cast<size_t>(std::max(result, 0)));
    return reply;
}
