// The support report: one text file per run with everything the proxy can read about
// one controller, named "Ctlr<index>-<counter>.log" in the program directory.
#pragma once

#include <cstdint>
#include <string>

#include "CZymlib.h"

namespace supportreport {

constexpr int kCannotCreate = 7;

// Text of a raid set from its flags byte, degraded mark, the OR of its volumes' state
// bits and whether every one of its (at least one) volumes has failed.
std::string RaidSetStateText(uint8_t flags, uint32_t degraded, uint32_t volumeStates, bool allFailed);
// Text of a volume set, with the progress (tenths of a percent) for running operations.
std::string VolumeStateText(uint32_t state, uint32_t degraded, uint32_t volumeFlags, uint32_t progress);
std::string RaidLevelText(uint8_t level, uint32_t volumeFlags, uint8_t memberDisks);
// Member channels of a raid set record, one short token per member.
std::string MemberChannelText(const uint8_t* raidSet, bool generation3);
// Channel/id/LUN of a volume set record.
std::string ScsiAddressText(const uint8_t* volume);

// "Ctlr%02d-%05d.log".
std::string ReportFileName(int index, int counter);
// Stored form of the report text: every line feed becomes CR LF.
std::string ToStoredText(const std::string& text);
// The report text of one controller (line feeds only).
std::string BuildReport(CBaseController& controller);
// Creates the first free report file of the controller in directory (a prefix ending in
// the separator) and writes the report; 0, or kCannotCreate when no file could be made.
int WriteReport(CBaseController& controller, const std::string& directory, int index,
                std::string* path = nullptr);

}  // namespace supportreport
