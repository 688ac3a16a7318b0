/*
 * Names the installation files that hold secrets and strips group and other permissions from each,
 * logging what changed. InstallationSecretFiles only builds paths. TightenSecretFiles hands each
 * path to fileops::LimitToOwnerOnly and turns its four outcomes into at most one log line per
 * file. Files that are missing or already private pass without a word.
 */
#include "SecretFiles.h"

#include "CLog.h"
#include "FileOps.h"
#include "SitePassword.h"

std::vector<std::string> InstallationSecretFiles(const std::string& stateDirectory,
                                                 const std::string& settingsPath) {
    // The key's name is the one EnsureInstallationCredentials writes.
    return {settingsPath, stateDirectory + "zymhttpsrv-key.pem", SitePasswordPath(stateDirectory)};
}

void TightenSecretFiles(const std::vector<std::string>& paths, CLog& log) {
    for (const std::string& path : paths) {
        unsigned oldMode = 0;
        std::string failure;
        switch (fileops::LimitToOwnerOnly(path, oldMode, failure)) {
            case fileops::OwnerOnly::kTightened:
                log.WriteLog(kLogWarning,
                             "Start: %s was readable by other users (mode %04o); it is now %04o.\n",
                             path.c_str(), oldMode, oldMode & 0700);
                break;
            case fileops::OwnerOnly::kFailed:
                log.WriteLog(kLogError, "Start: Failed to make %s readable by its owner only, %s\n",
                             path.c_str(), failure.c_str());
                break;
            case fileops::OwnerOnly::kAlready:
            case fileops::OwnerOnly::kMissing:
                break;
        }
    }
}
