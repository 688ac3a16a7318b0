// Reading a secret (a password) typed by a person, or piped in by a script.
#pragma once

#include <string>

namespace platform {

// Reads one line from standard input without its line end. On a terminal the prompt goes to
// standard error and the typed characters are not echoed; from a pipe or file the line is read
// as it comes, without a prompt. False when no line could be read (end of input, an error).
bool ReadSecretLine(const std::string& prompt, std::string& line);

// True when standard input is a terminal (a person types), false for a pipe or a file.
bool StandardInputIsTerminal();

}  // namespace platform
