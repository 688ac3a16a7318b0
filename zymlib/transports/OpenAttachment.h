// Opens a controller's transport the way a tool names it, for zymctl and the benchmark:
// "miniport" (or "sas", "nvme") with a port, "scsi" with adapter, path and target, "drive"
// with a drive number, "serial" with a line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WinCommInterface.h"
#include "WinPassThroughInterface.h"
#include "WinZymIoctlInterface.h"

// nullptr when nothing answers there (or the kind is unknown).
inline std::unique_ptr<ZymInterface> OpenAttachment(const std::string& kind,
                                                    const std::vector<int>& numbers) {
    auto at = [&](size_t i) { return i < numbers.size() ? numbers[i] : -1; };
    auto keep = [](auto transport, bool opened) -> std::unique_ptr<ZymInterface> {
        return opened ? std::move(transport) : nullptr;
    };
    if (kind == "miniport") {
        auto t = std::make_unique<WinZymMSRIoctlInterface>();
        bool opened = t->Open(at(0));
        return keep(std::move(t), opened);
    }
    if (kind == "sas") {
        auto t = std::make_unique<WinZymSASIoctlInterface>();
        bool opened = t->Open(at(0));
        return keep(std::move(t), opened);
    }
    if (kind == "nvme") {
        auto t = std::make_unique<WinNvmeInterface>();
        bool opened = t->Open(at(0));
        return keep(std::move(t), opened);
    }
    if (kind == "scsi" || kind == "drive") {
        auto t = std::make_unique<WinScsiInterface>();
        bool opened = kind == "drive" ? t->OpenPhysicalDrive(at(0)) : t->Open(at(0), at(1), at(2), 127);
        return keep(std::move(t), opened);
    }
    if (kind == "serial") {
        auto t = std::make_unique<WinCommInterface>();
        bool opened = t->Open(at(0), 7, 0);  // 115200 baud, one stop bit
        return keep(std::move(t), opened);
    }
    return nullptr;
}

// "nvme:9", "scsi:8:0:3", "3" (a miniport port): the kind and its numbers.
inline std::unique_ptr<ZymInterface> OpenAttachment(const std::string& where) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = where.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(where.substr(start, colon - start));
    }
    parts.push_back(where.substr(start));
    bool plainPort = !parts[0].empty() && parts[0].find_first_not_of("0123456789") == std::string::npos;
    std::string kind = plainPort ? "miniport" : parts[0];
    std::vector<int> numbers;
    for (size_t i = plainPort ? 0 : 1; i < parts.size(); ++i) {
        numbers.push_back(std::atoi(parts[i].c_str()));
    }
    return OpenAttachment(kind, numbers);
}
