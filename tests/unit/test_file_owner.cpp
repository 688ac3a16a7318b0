// Files written by a process running as root into a folder another user owns (the packaged
// service's settings, state and log folders, when an administrator runs a command as root)
// go to that folder's owner with their usual modes, so the service can still read and
// replace them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "CConfigFile.h"
#include "CLog.h"
#include "FileOps.h"
#include "OutboxSpool.h"
#include "SitePassword.h"
#include "TlsServer.h"

namespace {

// The unprivileged user and group the folder is given to ("nobody" on most systems).
constexpr uid_t kFolderUid = 65534;
constexpr gid_t kFolderGid = 65534;

struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
    bool operator==(const Ownership& other) const {
        return uid == other.uid && gid == other.gid && mode == other.mode;
    }
};

std::ostream& operator<<(std::ostream& out, const Ownership& owner) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", owner.mode);
    return out << owner.uid << ":" << owner.gid << " mode " << mode;
}

Ownership OwnershipOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        ADD_FAILURE() << path << " was not written";
        return {};
    }
    return {status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777)};
}

class FileOwnerTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "giving a folder to another user needs root";
        }
        char pattern[] = "/tmp/zymowner.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chown(dir_.c_str(), kFolderUid, kFolderGid), 0);
        ASSERT_EQ(chmod(dir_.c_str(), 0750), 0);
        // New streams are 0666 cut by the umask; the packaged unit's is 027.
        oldUmask_ = umask(027);
    }
    void TearDown() override {
        if (!dir_.empty()) {
            umask(oldUmask_);
            std::filesystem::remove_all(dir_);
        }
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    mode_t oldUmask_ = 0;
};

struct WriterCase {
    const char* what;
    const char* file;  // written into the folder
    unsigned mode;     // the writer's usual mode for it
    bool rewrites;     // writes over a file that is there (a report takes a new name, a usable key stays)
    std::function<bool(const std::string& folder, const std::string& path)> write;
};

bool AppendLine(const std::string& path) {
    FILE* file = fileops::OpenForWriting(path, fileops::StreamStart::kAppend);
    bool written = file != nullptr && std::fputs("line\n", file) >= 0;
    return file != nullptr && std::fclose(file) == 0 && written;
}

std::vector<WriterCase> Writers() {
    return {
        {"settings file", "zymhttpsrv.conf", 0600, true,
         [](const std::string&, const std::string& path) {
             CConfigFile config;
             config.SetPath(path);  // a missing file is an empty store
             std::string error;
             return config.SetValues({{"GENERAL", "HTTPS", "YES"}}, error);
         }},
        {"site password", "zymhttpsrv.passwd", 0600, true,
         [](const std::string& folder, const std::string& path) {
             std::string failure;
             EXPECT_EQ(SitePasswordPath(folder + "/"), path);
             return StorePassword(path, "secret", failure);
         }},
        {"TLS key", "zymhttpsrv-key.pem", 0600, false,
         [](const std::string& folder, const std::string&) {
             std::string cert, key, error;
             return EnsureInstallationCredentials(folder, cert, key, error);
         }},
        {"TLS certificate", "zymhttpsrv-cert.pem", 0600, false,
         [](const std::string& folder, const std::string&) {
             std::string cert, key, error;
             return EnsureInstallationCredentials(folder, cert, key, error);
         }},
        {"error log", "errorlog", 0640, true,
         [](const std::string&, const std::string& path) {
             CLog log;
             log.SetFileName(path);
             return log.WriteLog(kLogError, "Test: one line\n") > 0;
         }},
        {"mail outbox spool file", "outbox/0000000000000007.mail", 0600, true,
         [](const std::string& folder, const std::string&) {
             OutboxEntry entry;
             entry.number = 7;
             std::string error;
             return OutboxSpool(folder + "/outbox").Write(entry, error);
         }},
        {"appended stream (debug file)", "zymhttpsrv.debug", 0640, true,
         [](const std::string&, const std::string& path) { return AppendLine(path); }},
        {"new stream (support report)", "Ctlr01-00000.log", 0640, false,
         [](const std::string&, const std::string& path) {
             FILE* file = fileops::OpenForWriting(path, fileops::StreamStart::kCreateNew);
             return file != nullptr && std::fclose(file) == 0;
         }},
    };
}

TEST_F(FileOwnerTest, EveryWriterGivesANewFileToTheFolderOwner) {
    for (const WriterCase& writer : Writers()) {
        SCOPED_TRACE(writer.what);
        const std::string path = Path(writer.file);
        ASSERT_TRUE(writer.write(dir_, path));
        EXPECT_EQ(OwnershipOf(path), (Ownership{kFolderUid, kFolderGid, writer.mode}));
    }
}

// The outbox's folder, made by the first mail spooled, is the service's as well.
TEST_F(FileOwnerTest, AFolderMadeAsRootGoesToItsParentsOwner) {
    std::string failure;
    ASSERT_TRUE(fileops::MakeDirectory(Path("outbox"), 0700, failure)) << failure;
    EXPECT_EQ(OwnershipOf(Path("outbox")), (Ownership{kFolderUid, kFolderGid, 0700}));
    ASSERT_EQ(chown(Path("outbox").c_str(), 0, 0), 0);
    ASSERT_TRUE(fileops::MakeDirectory(Path("outbox"), 0700, failure))
        << "an existing folder is fine: " << failure;
    EXPECT_EQ(OwnershipOf(Path("outbox")), (Ownership{kFolderUid, kFolderGid, 0700})) << "repaired";

    for (const char* bad : {"missing/outbox", "plain"}) {
        SCOPED_TRACE(bad);
        std::ofstream(Path("plain")).flush();
        EXPECT_FALSE(fileops::MakeDirectory(Path(bad), 0700, failure));
        EXPECT_NE(failure.find(Path(bad)), std::string::npos) << failure;
    }
}

// A file an earlier run as root left to root is repaired by the next write, mode unchanged
// (a rewrite never widens it).
TEST_F(FileOwnerTest, EveryWriterRepairsAFileLeftToRoot) {
    for (const WriterCase& writer : Writers()) {
        SCOPED_TRACE(writer.what);
        const std::string path = Path(writer.file);
        if (!writer.rewrites) {
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());  // root's, too
        FILE* old = std::fopen(path.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fclose(old);
        ASSERT_EQ(chmod(path.c_str(), writer.mode), 0);
        ASSERT_EQ(OwnershipOf(path).uid, 0u);
        ASSERT_TRUE(writer.write(dir_, path));
        EXPECT_EQ(OwnershipOf(path), (Ownership{kFolderUid, kFolderGid, writer.mode}));
    }
}

TEST_F(FileOwnerTest, AnExistingFileIsNotCreatedAnew) {
    const std::string path = Path("Ctlr01-00000.log");
    ASSERT_TRUE(AppendLine(path));
    errno = 0;
    EXPECT_EQ(fileops::OpenForWriting(path, fileops::StreamStart::kCreateNew), nullptr);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(AppendLine(path));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "line\nline\n") << "appending keeps what was there";
}

// A folder that cannot be looked at is a failure that names it, and nothing changes hands.
TEST_F(FileOwnerTest, AnUnknownFolderIsAFailureWithItsReason) {
    FILE* file = std::fopen(Path("open").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::string failure;
    EXPECT_FALSE(fileops::GiveToDirectoryOwner(fileno(file), dir_ + "/missing", failure));
    EXPECT_NE(failure.find(dir_ + "/missing"), std::string::npos) << failure;
    std::fclose(file);
    EXPECT_EQ(OwnershipOf(Path("open")).uid, 0u) << "nothing given away";
}

}  // namespace
