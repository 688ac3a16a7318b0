// Replays a fuzz target's corpus without libFuzzer: every file in the folders given is fed
// once through the target's entry. Fails when a folder holds no input, so a corpus that
// went missing does not pass unnoticed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        size_t replayed = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream file(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
        if (error || replayed == 0) {
            std::fprintf(stderr, "%s: no inputs replayed (%s)\n", argv[i],
                         error ? error.message().c_str() : "empty");
            ++failures;
        } else {
            std::printf("%s: %zu inputs replayed\n", argv[i], replayed);
        }
    }
    return failures == 0 ? 0 : 1;
}
