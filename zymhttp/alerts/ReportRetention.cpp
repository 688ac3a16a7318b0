/*
 * Deletes a controller's older support reports after a new one is written. ApplyRetention reads
 * the retention count with ParseRetention, and PruneReports lists the directory, keeping only
 * names that ReportCounter recognises for that controller. ReportsBeyondRetention ranks those
 * reports and returns the ones past the count, which PruneReports then deletes. Each removal and
 * each failure is logged. An empty setting (count 0) and a setting that does not parse both leave
 * every report in place.
 */
#include "ReportRetention.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "CConfigFile.h"
#include "CLog.h"
#include "SettingsKeys.h"
#include "SupportReport.h"

namespace supportreport {

namespace {
// ParseRetention's five-character limit already stops at 99999; this bound states the same ceiling
// as a number.
constexpr size_t kMaxRetention = 99999;  // as many files as the counters can name
}

// Builds the controller's prefix from ReportFileName(index, 0), so the pattern is defined in one
// place. For index 3 the sample is "Ctlr03-00000.log" and the prefix is "Ctlr03-". Then
// "Ctlr03-00042.log" gives 42, while "Ctlr04-00042.log" or "Ctlr03-0042x.log" give -1.
int ReportCounter(const std::string& name, int index) {
    // "CtlrNN-CCCCC.log": the index as written, then five digits.
    const std::string sample = ReportFileName(index, 0);
    // The prefix is the sample without its last nine characters: the five counter digits and
    // ".log".
    const std::string prefix = sample.substr(0, sample.size() - std::string("00000.log").size());
    // The length must be the prefix plus exactly nine characters. Together with the prefix and
    // ".log" checks, this leaves exactly five characters for the digit loop.
    if (name.size() != prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0) {
        return -1;
    }
    int counter = 0;
    // There are at most five digits, so the counter peaks at 99999 and cannot overflow an int.
    for (size_t i = prefix.size(); i < prefix.size() + 5; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        counter = counter * 10 + (name[i] - '0');
    }
    return counter;
}

// Takes the list by value so it can filter and sort its own copy.
std::vector<std::string> ReportsBeyondRetention(std::vector<ReportFile> files, size_t keep,
                                                const std::string& justWritten) {
    std::vector<std::string> beyond;
    if (keep == 0) {
        return beyond;
    }
    // A zero-size file other than justWritten is dropped before ranking, so it neither fills one
    // of the keep places nor is returned for removal.
    std::erase_if(files, [&](const ReportFile& file) { return file.size == 0 && file.name != justWritten; });
    // Orders newest first: justWritten ahead of all, then later modification time, then higher
    // counter. With keep 2, justWritten D, C(t=9), B(t=5,c=2) and A(t=5,c=1) sort as D, C, B, A,
    // and B and A are returned.
    std::sort(files.begin(), files.end(), [&](const ReportFile& a, const ReportFile& b) {
        // The report just written is the newest whatever the clock said.
        if ((a.name == justWritten) != (b.name == justWritten)) {
            return a.name == justWritten;
        }
        if (a.modifiedNs != b.modifiedNs) {
            return a.modifiedNs > b.modifiedNs;
        }
        return a.counter > b.counter;
    });
    // When there are no more than keep files, the loop does not run and nothing is returned.
    for (size_t i = keep; i < files.size(); ++i) {
        beyond.push_back(files[i].name);
    }
    return beyond;
}

// Text longer than five characters, or with any non-digit (a sign, a space, "1e3"), is rejected
// before stoul, so stoul neither throws nor overflows. Leading zeros are accepted: "00010" gives
// 10. On false, keep is left unchanged.
bool ParseRetention(const std::string& text, size_t& keep) {
    if (text.empty()) {
        keep = 0;
        return true;
    }
    if (text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return false;
    }
    size_t value = std::stoul(text);
    if (value > kMaxRetention) {
        return false;
    }
    keep = value;
    return true;
}

// Returns before touching the directory when keep is 0. All filesystem calls use error_code
// overloads, so nothing throws.
std::vector<std::string> PruneReports(const std::string& directory, int index, size_t keep,
                                      const std::string& justWritten, std::vector<std::string>& failures) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    if (keep == 0) {
        return removed;
    }
    std::vector<ReportFile> files;
    std::error_code error;
    // increment(error) sets error on failure, and the condition then ends the loop at the first
    // listing error.
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        int counter = ReportCounter(name, index);
        std::error_code statError;
        // The name check comes first, so entries that are not this controller's reports are never
        // queried.
        if (counter < 0 || !entry->is_regular_file(statError)) {
            continue;
        }
        ReportFile file{name, counter, 0, entry->file_size(statError)};
        fs::file_time_type modified = entry->last_write_time(statError);
        if (statError) {
            continue;  // gone meanwhile, or not ours to look at: left alone
        }
        // Only the order of these values matters, so the file clock's epoch is irrelevant;
        // nanoseconds give a plain integer the comparator can order.
        file.modifiedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
        files.push_back(file);
    }
    // A listing that failed part-way, including a directory that does not exist, removes nothing,
    // so an incomplete list never decides what is deleted.
    if (error) {
        failures.push_back(directory + ": " + error.message());
        return removed;
    }
    for (const std::string& name : ReportsBeyondRetention(files, keep, justWritten)) {
        std::error_code removeError;
        // remove returns false without an error when the file is already gone; that name is then
        // neither reported as removed nor as a failure.
        if (fs::remove(fs::path(directory) / name, removeError)) {
            removed.push_back(name);
        } else if (removeError) {
            failures.push_back(name + ": " + removeError.message());
        }
    }
    return removed;
}

// When the setting is invalid, one warning is logged and nothing is removed.
void ApplyRetention(const std::string& directory, int index, const std::string& writtenPath, CLog& log) {
    const std::string setting = CConfigFile::Instance().ValueOr(settings::kSupportReportsKept);
    size_t keep = 0;
    if (!ParseRetention(setting, keep)) {
        log.WriteLog(
            kLogWarning,
            "SupportReport: SupportReportsKept=%s is not a count from 0 to 99999; every report is kept.\n",
            setting.c_str());
        return;
    }
    std::vector<std::string> failures;
    // rfind returns npos when there is no '/', and npos + 1 wraps to 0, so a bare file name is
    // used whole.
    const std::string name = writtenPath.substr(writtenPath.rfind('/') + 1);
    for (const std::string& removed : PruneReports(directory, index, keep, name, failures)) {
        // Controllers are numbered from 1 in the log, from index + 1.
        log.WriteLog(kLogInformational,
                     "SupportReport: Removed %s, beyond the newest %zu of Controller#%d.\n", removed.c_str(),
                     keep, index + 1);
    }
    for (const std::string& failure : failures) {
        log.WriteLog(kLogWarning, "SupportReport: Failed to remove an old report, %s\n", failure.c_str());
    }
}

}  // namespace supportreport
