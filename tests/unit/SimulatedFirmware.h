// A transport whose far end is the simulator's firmware, run in memory: the library and
// the firmware meet as they do over a driver, without one.
#pragma once

#include <memory>
#include <vector>

#include "FakeFirmware.h"
#include "Firmware.h"

inline std::unique_ptr<FakeFirmwareTransport> SimulatedFirmwareTransport(zymsim::CFirmware& firmware,
                                                                         std::vector<SentCommand>* sent) {
    return std::make_unique<FakeFirmwareTransport>(
        [&firmware](uint8_t command, const std::vector<uint8_t>& data) {
            std::vector<uint8_t> payload{command};
            payload.insert(payload.end(), data.begin(), data.end());
            std::vector<uint8_t> frame = BuildFrame(payload.data(), payload.size());
            return FirmwareAnswer::Raw(firmware.Process(frame.data(), frame.size()));
        },
        sent);
}
