// Process-wide debug trace for developers.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

// Trace level words: the low part picks the name; the flag bits say where else it goes.
constexpr unsigned kTraceInfo = 1;
constexpr unsigned kTraceWarning = 2;
constexpr unsigned kTraceError = 3;
// Also report the line to the system event log as event 110.
constexpr unsigned kTraceToEventLog = 0x10000000;
// Marks per-transfer detail; does not change where the line goes.
constexpr unsigned kTraceTransfer = 0x20000000;

class CDebugX {
public:
    enum OutputMode { kStandardOutput = 0, kDebugFile = 1, kDebugChannel = 2 };

    CDebugX();
    virtual ~CDebugX();
    CDebugX(const CDebugX&) = delete;
    CDebugX& operator=(const CDebugX&) = delete;

    static CDebugX& Instance();

    // Opens the file for appending and switches output to it. Refuses an empty path.
    bool OpenDebugFile(const std::string& path);
    // Accepted only for 1..3; anything else leaves the threshold as it was.
    void SetThreshold(int threshold);
    // Accepted only for modes up to 5; modes without an output suppress the trace.
    void SetOutputMode(int mode);
    int GetThreshold() const { return m_threshold; }
    int GetOutputMode() const { return m_outputMode; }

    // Receives the text of lines flagged for the event log.
    void SetEventLogReporter(std::function<void(const std::string&)> reporter);

    virtual void Trace(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Builds the text a trace line carries: "[NAME]: " and the caller's text, cut at 2,047.
    static std::string FormatLine(unsigned level, const char* format, va_list arguments);

private:
    void Output(const std::string& text);

    FILE* m_debugFile = nullptr;
    int m_outputMode = kStandardOutput;
    int m_threshold = kTraceInfo;
    std::string m_debugFilePath;
    std::mutex m_fileLock;
    std::mutex m_reporterLock;
    std::function<void(const std::string&)> m_eventLogReporter;
};
