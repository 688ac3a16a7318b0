// The pages of the firmware's web manager: plain HTML with an inline style sheet and
// nothing fetched from elsewhere but the logo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Profile.h"

namespace zymsim {

// The SNMP system texts as the settings area holds them.
struct SystemTexts {
    std::string name;
    std::string location;
    std::string contact;
};

// What a settings form post carried besides the texts.
struct PostReport {
    size_t bodyBytes = 0;
    bool hasBlob = false;
    size_t blobBytes = 0;   // decoded
    uint32_t blobHash = 0;  // FNV-1a of the decoded blob
};

std::string StatusPage(const ControllerProfile& profile, const SystemTexts& texts);
std::string SettingsPage(const ControllerProfile& profile, const SystemTexts& texts);
std::string SavedPage(const ControllerProfile& profile, const SystemTexts& texts, const PostReport& report);

// A block map well over 64 KiB; the same bytes on every call.
std::string LargePage(const ControllerProfile& profile);

// Exactly kFourKPageSize bytes.
std::string FourKPage();
constexpr size_t kFourKPageSize = 4096;

std::string ErrorPage(int status, const std::string& reason, const std::string& detail);

// A 64 x 32 PNG image.
const std::string& LogoPng();

}  // namespace zymsim
