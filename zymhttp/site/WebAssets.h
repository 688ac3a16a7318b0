// The configuration site's style sheet, script and images, built into the program.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
    const char* path;  // "/dot.gif"
    const unsigned char* bytes;
    size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

// The asset whose path matches without regard to case, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);
