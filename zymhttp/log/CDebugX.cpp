/*
 * Developer trace shared by the whole process. Trace formats a line with its level name, hands it
 * to the event-log reporter when the line is flagged for it, and then writes it to standard
 * output, the debug file or the platform debug channel, as the output mode says, if the level
 * passes the threshold. One mutex guards the file between OpenDebugFile and Output; the other
 * guards the reporter between being set and being called. OpenDebugFile also switches the output
 * mode to the file.
 */
#include "CDebugX.h"

#include <cstdarg>

#include "FileOps.h"
#include "SystemLog.h"

namespace {
constexpr size_t kMaxLine = 2047;
constexpr const char* kLevelNames[] = {"DISABLE", "INFO", "WARNING", "ERROR"};
constexpr const char* kTraceIdent = "ZymHttpProxyService";

// Strips both flag bits, so kTraceError | kTraceToEventLog (0x10000003) gives 3, the level used
// for the name and the threshold.
unsigned LowPart(unsigned level) {
    return level & ~(kTraceToEventLog | kTraceTransfer);
}
}  // namespace

CDebugX::CDebugX() = default;

CDebugX::~CDebugX() {
    if (m_debugFile != nullptr) {
        fclose(m_debugFile);
    }
}

CDebugX& CDebugX::Instance() {
    static CDebugX instance;
    return instance;
}

bool CDebugX::OpenDebugFile(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // The file is opened before the lock is taken, so a failed open leaves the current file and
    // mode as they were.
    FILE* file = fileops::OpenForWriting(path, fileops::StreamStart::kAppend);
    if (file == nullptr) {
        return false;
    }
    // The old stream is closed under the same lock Output writes under, so no line goes to a
    // closed file.
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_debugFile != nullptr) {
        fclose(m_debugFile);
    }
    m_debugFile = file;
    m_debugFilePath = path;
    m_outputMode = kDebugFile;
    return true;
}

void CDebugX::SetThreshold(int threshold) {
    if (threshold >= 1 && threshold <= 3) {
        m_threshold = threshold;
    }
}

void CDebugX::SetOutputMode(int mode) {
    if (mode <= 5) {
        m_outputMode = mode;
    }
}

void CDebugX::SetEventLogReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard<std::mutex> guard(m_reporterLock);
    m_eventLogReporter = std::move(reporter);
}

std::string CDebugX::FormatLine(unsigned level, const char* format, va_list arguments) {
    unsigned low = LowPart(level);
    // Low part 0 names "DISABLE"; 4 and above get an empty name, giving "[]: ". Example: level 2,
    // "x=%d", 5 gives "[WARNING]: x=5".
    const char* name = low < 4 ? kLevelNames[low] : "";
    char text[kMaxLine + 1];
    int prefix = snprintf(text, sizeof(text), "[%s]: ", name);
    // vsnprintf gets only the room left after the prefix, so the whole line is cut at 2,047
    // characters.
    vsnprintf(text + prefix, sizeof(text) - prefix, format, arguments);
    return text;
}

void CDebugX::Trace(unsigned level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatLine(level, format, arguments);
    va_end(arguments);

    // The reporter sees flagged lines whatever the threshold and output mode, even a line whose
    // low part is 0.
    if (level & kTraceToEventLog) {
        // Threads may trace while the service object that reports events goes away.
        std::lock_guard<std::mutex> guard(m_reporterLock);
        if (m_eventLogReporter) {
            m_eventLogReporter(text);
        }
    }
    unsigned low = LowPart(level);
    // Here a higher number is more severe: with threshold 3 a warning (2) is dropped and an error
    // passes.
    if (low != 0 && m_threshold != 0 && low >= static_cast<unsigned>(m_threshold)) {
        Output(text);
    }
}

void CDebugX::Output(const std::string& text) {
    switch (m_outputMode) {
        case kStandardOutput:
            fputs(text.c_str(), stdout);
            fflush(stdout);
            break;
        case kDebugFile: {
            std::lock_guard<std::mutex> guard(m_fileLock);
            if (m_debugFile != nullptr) {
                fputs(text.c_str(), m_debugFile);
                fflush(m_debugFile);
            }
            break;
        }
        case kDebugChannel:
            platform::WriteDebugOutput(kTraceIdent, text);
            break;
        // Modes 3 to 5, which SetOutputMode accepts, write nothing.
        default:
            break;
    }
}
