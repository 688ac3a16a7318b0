// The manager's message log: the message list's rows, also kept in a file.
#pragma once

#include <ctime>
#include <string>

namespace gui {

// "YYYY-MM-DD hh:mm:ss".
std::string FormatMessageTime(const tm& time);

// Appends "time text" as one line; false when the file cannot be opened.
bool AppendMessageLog(const std::string& path, const std::string& time, const std::string& text);

}  // namespace gui
