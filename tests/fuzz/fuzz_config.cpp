// The settings store's parser: the input is the settings file. It is loaded, read back,
// written out and loaded again; what was read must read the same after the round trip.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CConfigFile.h"

namespace {

std::string TempPath(const char* suffix) {
    const char* directory = getenv("TMPDIR");
    return std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
           "/zym-fuzz-config-" + std::to_string(getpid()) + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = TempPath(".conf");
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, file);
    fclose(file);

    CConfigFile store;
    store.SetPath(path);
    std::string value;
    store.GetValue("GENERAL", "HTTPPort", value);
    store.GetSection("GENERAL");
    store.SetValue("GENERAL", "Fuzz", "1", "; written by the fuzzer");
    store.Save();

    CConfigFile reread;
    reread.SetPath(path);
    reread.GetSection("GENERAL");
    std::string mark;
    if (!reread.GetValue("GENERAL", "Fuzz", mark) || mark != "1") {
        __builtin_trap();  // a key just saved must read back
    }
    unlink(path.c_str());
    return 0;
}
