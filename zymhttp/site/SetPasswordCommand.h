// "ZymHttpSrv --set-password": stores the configuration site's password, which turns its
// login on. Reads the password from the terminal without echo (asked twice), or one line
// from standard input when that is not a terminal. Returns the process exit code.
#pragma once

#include <string>

int RunSetPasswordCommand(const std::string& stateDirectory);
