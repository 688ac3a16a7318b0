#include "WebAssets.h"

#include "CStrUtil.h"

const WebAsset* FindWebAsset(std::string_view path) {
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (CStrUtil::EqualsNoCase(path, kWebAssets[i].path)) {
            return &kWebAssets[i];
        }
    }
    return nullptr;
}
