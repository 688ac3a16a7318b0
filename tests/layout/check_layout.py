#!/usr/bin/env python3
"""Checks the tree's layout rules; prints every breach and exits 1 when there is one.

- The include graph has no back-edges: common <- platform <- zymlib <- zymhttp, with the
  simulator and the tray manager beside them (they may use common, platform and zymlib,
  never the service or each other).
- No operating-system or TLS-library header outside platform/ (the simulator, a stand-in
  for hardware, and the tests may use them).
- No product source file over 800 lines.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRODUCT = ["common", "platform", "zymlib", "zymhttp", "zymsim", "zymhttpgui"]
MAY_USE = {
    "common": {"common"},
    "platform": {"common", "platform"},
    "zymlib": {"common", "platform", "zymlib"},
    "zymhttp": {"common", "platform", "zymlib", "zymhttp"},
    "zymsim": {"common", "platform", "zymlib", "zymsim"},
    "zymhttpgui": {"common", "platform", "zymlib", "zymhttpgui"},
}
OS_HEADERS = re.compile(
    r"#\s*include\s*<(sys/|unistd\.h|fcntl\.h|poll\.h|netinet/|arpa/|netdb\.h|termios\.h|dirent\.h|"
    r"signal\.h|pthread\.h|wolfssl/|linux/|scsi/)")
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')
MAX_LINES = 800


def top_folder(path):
    return path.relative_to(ROOT).parts[0]


def sources():
    for folder in PRODUCT:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp", ".in") and path.is_file():
                yield path


def main():
    files = list(sources())
    owner = {}
    for path in files:
        owner.setdefault(path.name, set()).add(top_folder(path))
    breaches = []
    for path in files:
        folder = top_folder(path)
        text = path.read_text(errors="replace")
        relative = path.relative_to(ROOT)
        for number, line in enumerate(text.splitlines(), 1):
            match = LOCAL_INCLUDE.search(line)
            if match:
                name = pathlib.PurePath(match.group(1)).name
                homes = owner.get(name, set())
                if homes and not homes & MAY_USE[folder]:
                    breaches.append(f"{relative}:{number}: {folder} includes {name} of {', '.join(sorted(homes))}")
            if folder not in ("platform", "zymsim") and OS_HEADERS.search(line):
                breaches.append(f"{relative}:{number}: system header outside platform/: {line.strip()}")
        lines = text.count("\n")
        if lines > MAX_LINES and path.suffix != ".in":
            breaches.append(f"{relative}: {lines} lines, more than {MAX_LINES}")
    for breach in breaches:
        print(breach)
    print(f"{len(files)} files checked, {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
