/*
 * Writes levelled, time-stamped lines to a named file. WriteLog reads the LogLevel setting on
 * every call, builds the prefix and the message, and appends the line through a file opened and
 * closed under the lock. It then copies the line to the developer trace. The mutex guards the file
 * name and keeps appends from interleaving.
 */
#include "CLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CConfigFile.h"
#include "CDebugX.h"
#include "CStrUtil.h"
#include "Clock.h"
#include "FileOps.h"

namespace {
constexpr size_t kMaxLine = 2047;
constexpr const char* kLevelNames[] = {"DISABLE      ", "ERROR        ", "WARNING      ", "INFORMATIONAL",
                                       "INFORMATIONAL2"};

// The setting is read on every call, so a change applies to the next line; a missing setting gives
// 3.
int ConfiguredLogLevel() {
    std::string value;
    if (!CConfigFile::Instance().GetValue(settings::kLogLevel, value)) {
        return kLogInformational;
    }
    return static_cast<int>(CStrUtil::DecimalValue(value));
}
}  // namespace

void CLog::SetFileName(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileName = fileName;
}

std::string CLog::GetFileName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fileName;
}

std::string CLog::FormatPrefix(int level) {
    tm now = platform::LocalTimeNow();
    // Names are padded to 13 characters so messages line up, giving `YYYY-MM-DD HH:MM:SS "ERROR
    // " `.
    const char* name = level >= 0 && level <= 4 ? kLevelNames[level] : "";
    char prefix[96];
    snprintf(prefix, sizeof(prefix), "%04d-%02d-%02d %02d:%02d:%02d \"%s\" ", now.tm_year + 1900,
             now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, name);
    return prefix;
}

int CLog::WriteLog(int level, const char* format, ...) {
    int threshold = ConfiguredLogLevel();
    // A smaller level is more severe: threshold 2 keeps levels 1 and 2 and drops 3 and 4; a
    // threshold of 0 or less drops everything.
    if (level <= 0 || threshold <= 0 || level > threshold) {
        return 0;
    }
    std::string fileName = GetFileName();
    if (fileName.empty()) {
        return 0;
    }

    char line[kMaxLine + 1];
    std::string prefix = FormatPrefix(level);
    snprintf(line, sizeof(line), "%s", prefix.c_str());
    // Clamping keeps the write offset inside the buffer even for a prefix as long as the line.
    size_t used = prefix.size() < kMaxLine ? prefix.size() : kMaxLine;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line + used, sizeof(line) - used, format, arguments);
    va_end(arguments);

    // The file is opened per line so it can be moved or deleted while the program runs.
    int written;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FILE* file = fileops::OpenForWriting(fileName, fileops::StreamStart::kAppend);
        if (file == nullptr) {
            return 0;
        }
        // The count is the whole line, prefix included, after the cut at 2,047.
        written = fputs(line, file) >= 0 ? static_cast<int>(strlen(line)) : 0;
        fclose(file);
    }
    // The trace passes the line through "%s" so its percent signs are not read again as a format,
    // and it is sent only after the file lock is released.
    CDebugX::Instance().Trace(kTraceInfo, "%s", line);
    return written;
}
