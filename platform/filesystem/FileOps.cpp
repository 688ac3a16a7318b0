// The configuration store's file-system calls (common/FileOps.h) on POSIX. Compiled into the
// common library, so common needs no system header and no link to platform.
#include "FileOps.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace fileops {

namespace {

// Folds seconds and nanoseconds into one count, so stamps and the clock compare as plain integers;
// 2 s and 5 ns give 2000000005.
long long Nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// Turns an errno value into its message text; every failure string below ends with it.
std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Loops because write may take fewer bytes than asked; an EINTR interruption is retried, any other
// error returns false with errno still set for the caller's message, and empty content returns
// true at once.
bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t count = write(fd, content.data() + done, content.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

// "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives "." so the result can always be opened
// or prefixed with "/".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Does anything only when running with effective user 0; then the file takes the uid and gid of
// the directory so its owner can still use it. When fstat succeeds and both already match, fchown
// is skipped; otherwise fchown is tried.
bool GiveToDirectoryOwner(int fd, const std::string& directory, std::string& failure) {
    if (geteuid() != 0) {
        return true;
    }
    struct stat owner {};
    if (stat(directory.c_str(), &owner) != 0) {
        failure = "cannot look at " + directory + ": " + ErrorText(errno);
        return false;
    }
    struct stat file {};
    if (fstat(fd, &file) == 0 && file.st_uid == owner.st_uid && file.st_gid == owner.st_gid) {
        return true;
    }
    if (fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        failure = "cannot give a file to the owner of " + directory + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

// An existing path is accepted, so calling this twice is harmless, but the chmod to the requested
// mode happens only when this call created the directory.
bool MakeDirectory(const std::string& path, unsigned mode, std::string& failure) {
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
        // mkdir applied the umask.
        chmod(path.c_str(), static_cast<mode_t>(mode));
    } else if (errno != EEXIST) {
        failure = "cannot create " + path + ": " + ErrorText(errno);
        return false;
    }
    // O_DIRECTORY rejects a plain file that made mkdir fail with EEXIST, and O_NOFOLLOW rejects a
    // symbolic link at the path.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        failure = path + " is not a folder: " + ErrorText(errno);
        return false;
    }
    // Ownership follows the parent directory's owner, and any failure text comes from there; the
    // descriptor is closed on both outcomes.
    const bool given = GiveToDirectoryOwner(fd, DirectoryOf(path), failure);
    close(fd);
    return given;
}

// kAppend opens or creates the file and appends; any other start uses O_EXCL, so an existing file
// gives nullptr with errno EEXIST. The 0666 mode is then narrowed by the umask.
FILE* OpenForWriting(const std::string& path, StreamStart how) {
    const bool append = how == StreamStart::kAppend;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_EXCL);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::string ignored;
    (void)GiveToDirectoryOwner(fd, DirectoryOf(path), ignored);
    // On fdopen failure the descriptor is closed, but errno is put back so the caller sees
    // fdopen's error, not close's.
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// stat follows symbolic links. On failure only error is set and the stamp comes back as
// constructed, without valid set by this code; on success error is left untouched.
FileStamp StampOf(const std::string& path, int& error) {
    FileStamp stamp;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = errno;
        return stamp;
    }
    stamp.valid = true;
    stamp.regular = S_ISREG(status.st_mode);
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = static_cast<unsigned long long>(status.st_size);
    stamp.modifiedNs = Nanoseconds(status.st_mtim);
    stamp.changedNs = Nanoseconds(status.st_ctim);
    return stamp;
}

// Wall-clock time in the same units as modifiedNs and changedNs, so the two can be compared
// directly.
long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// Writes a hidden sibling and renames it over the path, so readers see the whole old or whole new
// content; "/etc/a.conf" uses "/etc/.a.conf.XXXXXX" and "a.conf" uses "./.a.conf.XXXXXX", keeping
// the rename in one directory.
bool ReplaceFileContent(const std::string& path, const std::string& content, unsigned newFileMode,
                        std::string& failure) {
    const std::string directory = DirectoryOf(path);
    const size_t slash = path.rfind('/');
    std::string temporary =
        directory + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        failure = "cannot create a temporary file in " + directory + ": " + ErrorText(errno);
        return false;
    }
    // From here an empty failure means no step has failed yet; each later step checks it.
    failure.clear();
    struct stat existing {};
    const bool replacing = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A replaced regular file can only keep or lose permission bits: newFileMode 0644 over an
    // existing 0600 gives 0600, while a new file gets newFileMode unmasked.
    fchmod(fd, static_cast<mode_t>(newFileMode) & (replacing ? existing.st_mode & 07777 : 07777));
    if (replacing && geteuid() != 0 && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only a privileged process can give the file away; keeping our own owner is fine.
    }
    // Root gives it to the folder's owner instead, also repairing a file an earlier run left.
    const bool given = GiveToDirectoryOwner(fd, directory, failure);
    // Content is written only if the ownership step succeeded, and is flushed before the rename so
    // the name never points at unwritten data.
    if (given && (!WriteAll(fd, content) || fsync(fd) != 0)) {
        failure = "cannot write " + temporary + ": " + ErrorText(errno);
    }
    // A close error is reported only when nothing failed earlier, so the first failure's text is
    // kept.
    if (close(fd) != 0 && failure.empty()) {
        failure = "cannot write " + temporary + ": " + ErrorText(errno);
    }
    if (failure.empty() && rename(temporary.c_str(), path.c_str()) != 0) {
        failure = "cannot replace it: " + ErrorText(errno);
    }
    // Any failure leaves the original file untouched and removes the temporary.
    if (!failure.empty()) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the directory does not change the result once the rename has
    // succeeded.
    if (directoryFd >= 0) {
        fsync(directoryFd);
        close(directoryFd);
    }
    return true;
}

// Clears the group and other bits, and also the set-id and sticky bits: 0644 becomes 0600, 04755
// becomes 0700. oldMode is set whenever stat succeeds, so the caller can restore it; a missing
// file returns kMissing without touching oldMode.
OwnerOnly LimitToOwnerOnly(const std::string& path, unsigned& oldMode, std::string& failure) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return OwnerOnly::kMissing;
        }
        failure = "cannot look at " + path + ": " + ErrorText(errno);
        return OwnerOnly::kFailed;
    }
    oldMode = status.st_mode & 07777;
    if ((oldMode & 077) == 0) {
        return OwnerOnly::kAlready;
    }
    if (chmod(path.c_str(), oldMode & 0700) != 0) {
        failure = "cannot change the mode of " + path + ": " + ErrorText(errno);
        return OwnerOnly::kFailed;
    }
    return OwnerOnly::kTightened;
}

}  // namespace fileops
