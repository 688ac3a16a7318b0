// Where the programs keep each kind of file: the program directory unless ZYM_LAYOUT names
// the packaged layout; and the unit file -i writes carries that choice to the service.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PlatformPaths.h"
#include "ServiceHost.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // Records whether the variable was set before, so the destructor can tell unset apart from set
    // to an empty string; a null value unsets the variable for the test.
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        // The old value is copied into a string here because the later setenv may invalidate the
        // pointer getenv returned.
        m_old = m_had ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the saved value if there was one and otherwise unsets the variable, so one test's
    // environment does not carry into the next.
    ~ScopedEnvironment() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Held as a raw pointer, so the name passed in must outlive this object; the string literals
    // used here do.
    const char* m_name;
    bool m_had;
    std::string m_old;
};

TEST(FileLayout, ProgramDirectoryLayoutKeepsEveryFileBesideTheProgram) {
    struct Case {
        const char* programDirectory;
        const char* expected;
    };
    // The middle case checks that a directory without a trailing slash gets one: "/opt/zym"
    // becomes "/opt/zym/".
    const Case cases[] = {{"/opt/zym/", "/opt/zym/"}, {"/opt/zym", "/opt/zym/"}, {"./", "./"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programDirectory);
        platform::FileLayout layout;
        // An empty layout name selects the program-directory layout, where all five file
        // directories equal the program directory.
        ASSERT_TRUE(platform::ResolveFileLayout("", c.programDirectory, layout));
        for (const std::string* directory :
             {&layout.configDirectory, &layout.stateDirectory, &layout.logDirectory, &layout.dataDirectory,
              &layout.userDirectory}) {
            EXPECT_EQ(*directory, c.expected);
        }
        // The IPC directory is the one path that is not placed beside the program.
        EXPECT_EQ(layout.ipcDirectory, "/tmp/zym-ipc/");
    }
}

TEST(FileLayout, FhsLayoutPutsEachKindWhereThePackageInstallsIt) {
    // Setting XDG_CONFIG_HOME makes the user directory predictable: "/home/ann/.config" plus
    // "zymhttpsrv/".
    ScopedEnvironment config("XDG_CONFIG_HOME", "/home/ann/.config");
    platform::FileLayout layout;
    ASSERT_TRUE(platform::ResolveFileLayout("fhs", "/usr/sbin/", layout));
    EXPECT_EQ(layout.configDirectory, "/etc/zymhttpsrv/");
    EXPECT_EQ(layout.stateDirectory, "/var/lib/zymhttpsrv/");
    EXPECT_EQ(layout.logDirectory, "/var/log/zymhttpsrv/");
    EXPECT_EQ(layout.dataDirectory, "/usr/share/zymhttpsrv/");
    EXPECT_EQ(layout.userDirectory, "/home/ann/.config/zymhttpsrv/");
    EXPECT_EQ(layout.ipcDirectory, "/run/zymhttpsrv/");
}

TEST(FileLayout, UserDirectoryFallsBackToHomeWhenXdgIsUnsetOrRelative) {
    ScopedEnvironment home("HOME", "/home/bob");
    // Unset, empty and relative values each fall back to HOME plus ".config/zymhttpsrv/".
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        SCOPED_TRACE(xdg == nullptr ? "(unset)" : xdg);
        // Declared inside the loop so each case restores the variable before the next case sets
        // it.
        ScopedEnvironment config("XDG_CONFIG_HOME", xdg);
        platform::FileLayout layout;
        ASSERT_TRUE(platform::ResolveFileLayout("fhs", "/usr/bin/", layout));
        EXPECT_EQ(layout.userDirectory, "/home/bob/.config/zymhttpsrv/");
    }
}

TEST(FileLayout, UnknownLayoutNamesAreRefusedAndLeaveTheLayoutAlone) {
    // Names must match exactly, so different case, a trailing space and a path are each refused.
    for (const char* name : {"FHS", "fhs ", "opt", "/etc"}) {
        SCOPED_TRACE(name);
        platform::FileLayout layout;
        // A sentinel value shows that a refused name writes nothing into the layout.
        layout.configDirectory = "untouched";
        EXPECT_FALSE(platform::ResolveFileLayout(name, "/usr/sbin/", layout));
        EXPECT_EQ(layout.configDirectory, "untouched");
    }
}

TEST(FileLayout, MakeDirectoriesCreatesMissingParents) {
    char pattern[] = "/tmp/zym-layout-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the created
    // directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string nested = base + "/a/b/c/";
    EXPECT_TRUE(platform::MakeDirectories(nested, 0700));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(platform::MakeDirectories(nested, 0700)) << "an existing directory is fine";
    std::ofstream(base + "/file") << "x";
    // A regular file where a parent directory should be makes creation fail instead of being
    // replaced.
    EXPECT_FALSE(platform::MakeDirectories(base + "/file/d", 0700)) << "a file in the way is a failure";
    fs::remove_all(base);
}

// The unit -i writes: the layout of the installing process goes into it, and nothing else
// changes when there is none.
TEST(FileLayout, InstalledUnitCarriesTheLayout) {
    char pattern[] = "/tmp/zym-units-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ScopedEnvironment units("ZYM_UNIT_DIR", pattern);
    struct Case {
        const char* layout;
        bool environmentLine;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"fhs", true}}) {
        SCOPED_TRACE(c.layout == nullptr ? "(unset)" : c.layout);
        // Set before Install in each round, because the unit is expected to carry the installing
        // process's ZYM_LAYOUT.
        ScopedEnvironment layout("ZYM_LAYOUT", c.layout);
        ASSERT_EQ(platform::CServiceInstaller::Install("ZymTestService", "/usr/sbin/ZymHttpSrv"), 0);
        std::ifstream unit(platform::CServiceInstaller::UnitPath("ZymTestService"));
        std::stringstream text;
        text << unit.rdbuf();
        // The Environment line must sit directly before ExecStart; with ZYM_LAYOUT unset, no such
        // line is expected.
        EXPECT_EQ(text.str().find("Environment=ZYM_LAYOUT=fhs\nExecStart=/usr/sbin/ZymHttpSrv\n") !=
                      std::string::npos,
                  c.environmentLine)
            << text.str();
        // ExecStart is expected either way, so only the Environment line depends on the layout.
        EXPECT_NE(text.str().find("ExecStart=/usr/sbin/ZymHttpSrv\n"), std::string::npos) << text.str();
        // Removing the unit in each round means the next Install starts with no unit in place.
        ASSERT_EQ(platform::CServiceInstaller::Remove("ZymTestService"), 0);
    }
    fs::remove_all(pattern);
}

}  // namespace
