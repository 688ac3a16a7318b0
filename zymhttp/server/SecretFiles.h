// Files of an installation that hold secrets, and their tightening at start: a settings file
// or key that an older version, a copy or an editor left readable by others is made its
// owner's only before the service reads from it again.
#pragma once

#include <string>
#include <vector>

class CLog;

// The settings file (it holds the mail account's password), the key the installation made
// for its own certificate and the site's password hash. A certificate pair the administrator
// configured is not listed: it may be shared with other services, and its permissions are
// the administrator's to set.
std::vector<std::string> InstallationSecretFiles(const std::string& stateDirectory,
                                                 const std::string& settingsPath);

// Takes the permissions of group and others away from each file that has any, writing one
// line to the log for each file tightened and for each that could not be.
void TightenSecretFiles(const std::vector<std::string>& paths, CLog& log);
