// The request reader: the complete test on raw, unterminated bytes and every lookup on
// the request built from them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so reading one byte past the input is caught.
    std::vector<char> bytes(data, data + size);
    bool complete = HttpRequest::IsComplete(bytes.data(), bytes.size());

    HttpRequest request(bytes.data(), bytes.size());
    int kind = request.GetMethodKind();
    if (kind != HttpRequest::kGet && kind != HttpRequest::kPost && kind != HttpRequest::kOther) {
        __builtin_trap();
    }
    if (complete && kind == HttpRequest::kOther) {
        __builtin_trap();  // a request of another method never completes
    }
    if (request.GetPath().size() > HttpRequest::kMaxPathLength) {
        __builtin_trap();
    }
    request.GetContentLength();
    std::string value;
    for (const char* name : {"Host", "Authorization", "Cookie", "HTTPPort", "EVENTLOG", "SMTPPWD"}) {
        if (request.GetField(name, "\r\n", 64, value) && value.size() > 63) {
            __builtin_trap();
        }
        if (request.GetFormValue(name, value) && value.size() > 255) {
            __builtin_trap();
        }
    }
    return 0;
}
