/*
 * Formats a broken-down time as the log's time stamp, and appends time-stamped lines to a log
 * file, opening and closing the file again for each line.
 */
#include "MessageLog.h"

#include <cstdio>
#include <memory>

namespace gui {

std::string FormatMessageTime(const tm& time) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

bool AppendMessageLog(const std::string& path, const std::string& time, const std::string& text) {
    // Append mode keeps earlier lines, and the deleter closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "a"), std::fclose);
    if (!file) {
        return false;
    }
    std::fprintf(file.get(), "%s %s\n", time.c_str(), text.c_str());
    return true;
}

}  // namespace gui
