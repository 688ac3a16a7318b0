// The file-system calls the configuration store needs, declared here so common stays free of
// system headers. Each system implements them in platform/filesystem/, and the build compiles
// that file into the common library: the build picks the system, the callers never ask.
#pragma once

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

// Replaces the file at path with content in one step, so a crash or a full disk leaves the
// old file whole: the content goes to a temporary file beside it, reaches the disk, takes
// the old file's mode and owner (newFileMode when there was none) and is renamed over it;
// then the directory reaches the disk too. False with the reason in failure.
bool ReplaceFileContent(const std::string& path, const std::string& content, unsigned newFileMode,
                        std::string& failure);

}  // namespace fileops
