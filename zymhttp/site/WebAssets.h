// The configuration site's style sheet, script and images, and its page templates, built
// into the program from the web folder.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
    const char* path;  // "/dot.gif"
    const unsigned char* bytes;
    size_t size;
};

// Served as they are, under their paths.
extern const WebAsset kWebAssets[];
extern const size_t kWebAssetsCount;
// Never served: the pages' templates, named by file ("general-form.html").
extern const WebAsset kPageTemplateFiles[];
extern const size_t kPageTemplateFilesCount;

// The asset whose path matches without regard to case, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

// The template of that file name; an unknown name is a programming error and throws.
std::string_view PageTemplateText(std::string_view name);
