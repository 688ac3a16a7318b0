// The file-system calls the configuration store needs, declared here so common stays free of
// system headers. Each system implements them in platform/filesystem/, and the build compiles
// that file into the common library: the build picks the system, the callers never ask.
#pragma once

#include <cstdio>
#include <string>

namespace fileops {

struct FileStamp {
    bool valid = false;  // the path names something
    bool regular = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0, changedNs = 0;  // wall-clock nanoseconds
};

// The stamp of what path names; not valid, with the system's error number in error, when
// it cannot be looked at.
FileStamp StampOf(const std::string& path, int& error);

// The wall-clock time now in nanoseconds, comparable with the stamps.
long long NowNs();

// Gives the file open at fd, which lies in directory, the owner and group of that directory
// when this process runs as root; its mode stays. The service's own user owns the folders it
// keeps its settings, state and logs in, so what an administrator's command run as root
// writes there stays the service's to read and replace. A process that is not root changes
// nothing. False, with the reason in failure, when the directory cannot be looked at or the
// file cannot be given away.
bool GiveToDirectoryOwner(int fd, const std::string& directory, std::string& failure);

// Makes the folder at path with exactly mode (the umask aside) when it is missing; its parent
// must exist. Run as root, the folder, new or old, goes to its parent's owner and group as
// GiveToDirectoryOwner does for files, so a spool folder a command run as root made stays the
// service's. False, with the reason in failure, when it cannot be made or something else is
// at path.
bool MakeDirectory(const std::string& path, unsigned mode, std::string& failure);

// How OpenForWriting starts a file.
enum class StreamStart {
    kAppend,     // append to the file, creating it when missing (fopen's "a")
    kCreateNew,  // create it; fails with errno EEXIST when something is at path (fopen's "wx")
};

// Opens path for writing, close-on-exec, with mode 0666 before the umask for a new file, and
// gives the file to its directory's owner as GiveToDirectoryOwner does. The ownership is
// best effort: a log line or report is worth more than its owner. nullptr with errno set
// when the file cannot be opened.
FILE* OpenForWriting(const std::string& path, StreamStart how);

// Replaces the file at path with content in one step, so a crash or a full disk leaves the
// old file whole: the content goes to a temporary file beside it, reaches the disk, takes
// the old file's owner and mode (a process running as root gives it to the directory's
// owner instead, as GiveToDirectoryOwner does) and is renamed over it; then the directory
// reaches the disk too. newFileMode is the mode of a file that did not exist, and also the most an old file's
// mode keeps: a rewrite never leaves the file readable by more users than newFileMode allows.
// False with the reason in failure.
bool ReplaceFileContent(const std::string& path, const std::string& content, unsigned newFileMode,
                        std::string& failure);

// What LimitToOwnerOnly found and did.
enum class OwnerOnly {
    kAlready,    // no permission for group or others was set
    kTightened,  // those permissions were taken away; the old mode is in oldMode
    kMissing,    // nothing at path
    kFailed,     // it could not be looked at or changed; the reason is in failure
};

// Takes every permission of group and others away from the file at path, so only its owner
// can read it: for files that hold secrets.
OwnerOnly LimitToOwnerOnly(const std::string& path, unsigned& oldMode, std::string& failure);

}  // namespace fileops
