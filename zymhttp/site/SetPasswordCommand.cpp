/*
 * Reads a new site password and asks for it a second time only when standard input is a terminal.
 * It then stores it at SitePasswordPath of the state directory. Each failure prints a reason to
 * stderr and returns 1 with nothing stored; success prints the path and returns 0.
 */
#include "SetPasswordCommand.h"

#include <cstdio>

#include "SecretInput.h"
#include "SitePassword.h"

int RunSetPasswordCommand(const std::string& stateDirectory) {
    std::string password;
    if (!platform::ReadSecretLine("New password for the configuration site: ", password)) {
        fprintf(stderr, "No password was given; nothing was changed.\n");
        return 1;
    }
    if (platform::StandardInputIsTerminal()) {
        std::string again;
        if (!platform::ReadSecretLine("The same password again: ", again) || again != password) {
            fprintf(stderr, "The two passwords differ; nothing was changed.\n");
            return 1;
        }
    }
    std::string path = SitePasswordPath(stateDirectory);
    std::string failure;
    if (!StorePassword(path, password, failure)) {
        fprintf(stderr, "The password was not set: %s\n", failure.c_str());
        return 1;
    }
    printf("The site password is set (%s); the configuration site asks for it from now on.\n", path.c_str());
    return 0;
}
