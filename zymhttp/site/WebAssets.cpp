/*
 * Looks up built-in files by linear search: served assets by case-insensitive path and templates
 * by exact name, with an unknown template name throwing std::logic_error.
 */
#include "WebAssets.h"

#include <stdexcept>
#include <string>

#include "CStrUtil.h"

const WebAsset* FindWebAsset(std::string_view path) {
    for (size_t i = 0; i < kWebAssetsCount; ++i) {
        if (CStrUtil::EqualsNoCase(path, kWebAssets[i].path)) {
            return &kWebAssets[i];
        }
    }
    return nullptr;
}

std::string_view PageTemplateText(std::string_view name) {
    for (size_t i = 0; i < kPageTemplateFilesCount; ++i) {
        // This is an exact comparison, unlike FindWebAsset, so a template name must match in case.
        if (name == kPageTemplateFiles[i].path) {
            return {reinterpret_cast<const char*>(kPageTemplateFiles[i].bytes), kPageTemplateFiles[i].size};
        }
    }
    throw std::logic_error("no page template " + std::string(name));
}
