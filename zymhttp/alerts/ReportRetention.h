// How many support reports an installation keeps. Every urgent or serious event writes a
// new report; with a retention count set, writing one removes the oldest reports of the
// same controller beyond that count, so a controller that keeps failing cannot fill the disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CLog;

namespace supportreport {

// One report file of a controller as the directory shows it.
struct ReportFile {
    std::string name;
    int counter = 0;
    long long modifiedNs = 0;
    unsigned long long size = 0;
};

// The counter of a report file name of controller index ("Ctlr%02d-%05d.log"), or -1 when
// name is not one.
int ReportCounter(const std::string& name, int index);

// The names to remove so that the newest `keep` reports stay: newest by modification time,
// the higher counter first at equal times. justWritten always stays and counts. An empty
// file is a run still in progress (the name is reserved before the queries): it neither
// counts nor goes. keep 0 keeps everything.
std::vector<std::string> ReportsBeyondRetention(std::vector<ReportFile> files, size_t keep,
                                                const std::string& justWritten);

// The retention count a setting's text gives: 0 (keep everything) for an empty text; false
// for anything but decimal digits, or a count too large to mean anything but a mistake.
[[nodiscard]] bool ParseRetention(const std::string& text, size_t& keep);

// Removes controller index's reports in directory (ending in a separator) beyond keep.
// Returns the names removed; each one that could not be removed goes to failures with the
// system's reason.
std::vector<std::string> PruneReports(const std::string& directory, int index, size_t keep,
                                      const std::string& justWritten, std::vector<std::string>& failures);

// After a report of controller index was written to writtenPath (in directory): reads
// SupportReportsKept and removes that controller's reports beyond it, with one error-log
// line for each report removed, each that could not be, and a setting that is no count.
void ApplyRetention(const std::string& directory, int index, const std::string& writtenPath, CLog& log);

}  // namespace supportreport
