// The records the firmware answers queries with, built from the controller's profile.
#pragma once

#include <cstdint>
#include <vector>

#include "Profile.h"

namespace zymsim {

std::vector<uint8_t> BuildInquiry(const ControllerProfile& profile);
std::vector<uint8_t> BuildSystemInfo(const ControllerProfile& profile);

// All zero (member count 0, capacity 0) when the set or volume does not exist.
std::vector<uint8_t> BuildRaidSetRecord(const ControllerProfile& profile, int number);
std::vector<uint8_t> BuildVolumeRecord(const ControllerProfile& profile, int number);

// Existence bitmaps: bit i of byte i/8 for set or volume i.
std::vector<uint8_t> BuildRaidSetBitmap(const ControllerProfile& profile);
std::vector<uint8_t> BuildVolumeBitmapA(const ControllerProfile& profile);
std::vector<uint8_t> BuildVolumeBitmapB(const ControllerProfile& profile);

// Disk record of a slot (older hardware: of a channel index); zero when the slot is empty.
std::vector<uint8_t> BuildDiskRecord(const ControllerProfile& profile, int enclosure, int slot);
// Answers to the enclosure command (the older hardware monitor without data) and to the
// disk pass-through; empty when the firmware does not know the request.
std::vector<uint8_t> AnswerEnclosureCommand(const ControllerProfile& profile, const uint8_t* data,
                                            size_t length);
std::vector<uint8_t> AnswerDiskPassThrough(const ControllerProfile& profile, const uint8_t* data,
                                           size_t length);

}  // namespace zymsim
