// Levelled, time-stamped log files for the administrator ("errorlog", the event log file).
#pragma once

#include <mutex>
#include <string>

// Log levels; a smaller number is more severe.
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
constexpr int kLogInformational = 3;
constexpr int kLogInformational2 = 4;

class CLog {
public:
    CLog() = default;
    virtual ~CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Full path of the file; an empty name writes nothing.
    void SetFileName(const std::string& fileName);
    std::string GetFileName() const;

    // Appends one line when the level passes the LogLevel setting (default 3) and
    // copies it to the debug trace. Returns the characters written, 0 when nothing was.
    virtual int WriteLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The fixed part in front of every line: local date and time and the level name.
    static std::string FormatPrefix(int level);

private:
    mutable std::mutex m_lock;
    std::string m_fileName;
};
