#!/usr/bin/env python3
"""Writes a directory tree as a gzip-compressed newc cpio archive (an initramfs), owned by
root, with the /dev/console node the kernel opens for /init added, so no root rights or
mknod are needed. Entries are written in sorted order with zero times: the same tree
always gives the same bytes.

usage: cpio.py SOURCE_DIR OUTPUT.cpio.gz
"""
import gzip
import os
import stat
import sys


def entry(out, name, mode, data=b"", rdev=(0, 0), ino=[0]):
    ino[0] += 1
    fields = [ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    out.write(header + name.encode() + b"\0")
    out.write(b"\0" * ((4 - (len(header) + len(name) + 1) % 4) % 4))
    out.write(data)
    out.write(b"\0" * ((4 - len(data) % 4) % 4))


def main():
    source, target = sys.argv[1], sys.argv[2]
    with gzip.GzipFile(target, "wb", mtime=0) as out:
        entry(out, "dev", stat.S_IFDIR | 0o755)
        entry(out, "dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1))
        for directory, subdirectories, files in os.walk(source):
            subdirectories.sort()
            for name in sorted(subdirectories) + sorted(files):
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, source)
                info = os.lstat(path)
                if stat.S_ISLNK(info.st_mode):
                    entry(out, relative, stat.S_IFLNK | 0o777, os.readlink(path).encode())
                elif stat.S_ISDIR(info.st_mode):
                    if relative != "dev":
                        entry(out, relative, stat.S_IFDIR | 0o755)
                else:
                    with open(path, "rb") as f:
                        entry(out, relative, stat.S_IFREG | (info.st_mode & 0o777), f.read())
        entry(out, "TRAILER!!!", 0)


if __name__ == "__main__":
    main()
