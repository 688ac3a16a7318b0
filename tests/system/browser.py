"""Headless Chromium for page screenshots, and a check that a screenshot shows something."""

import json
import os
import struct
import subprocess
import tempfile
import zlib

CHROMIUM = "/usr/bin/chromium"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--log-level=3",
         "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--ignore-certificate-errors"]


def screenshot(url, path, size="1280,800"):
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run([CHROMIUM, *FLAGS, f"--user-data-dir={profile}", f"--window-size={size}",
                        f"--screenshot={path}", url], capture_output=True, timeout=120)
    return os.path.exists(path)


def distinct_colours(path, limit=64):
    """Number of distinct pixel values in a PNG (8-bit RGB or RGBA), up to limit."""
    with open(path, "rb") as png:
        data = png.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    offset, idat, width, height, channels = 8, b"", 0, 0, 3
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunk = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            channels = {2: 3, 6: 4}[colour]
            assert depth == 8
        elif kind == b"IDAT":
            idat += chunk
        offset += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    colours = set()
    previous = bytearray(stride)
    for row in range(height):
        line = raw[row * (stride + 1):(row + 1) * (stride + 1)]
        kind, current = line[0], bytearray(line[1:])
        for i in range(stride):
            left = current[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                current[i] = (current[i] + left) & 0xFF
            elif kind == 2:
                current[i] = (current[i] + up) & 0xFF
            elif kind == 3:
                current[i] = (current[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                current[i] = (current[i] + predictor) & 0xFF
        if row % 8 == 0:
            for x in range(0, width, 4):
                colours.add(bytes(current[x * channels:(x + 1) * channels]))
                if len(colours) >= limit:
                    return len(colours)
        previous = current
    return len(colours)


DRIVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "browser", "drive.js")


def drive(steps, timeout=120):
    """Runs browser steps (see tests/browser/drive.js) and returns one result per step."""
    result = subprocess.run(["node", DRIVER], input=json.dumps(steps), capture_output=True, text=True,
                            timeout=timeout)
    assert result.returncode == 0, result.stderr[-4000:]
    return json.loads(result.stdout)


def screenshot_dir():
    """Where the test run keeps its screenshots for a person to look at."""
    build = os.environ.get("ZYM_BUILD_DIR", os.path.join(os.path.dirname(DRIVER), "..", "..", "build"))
    path = os.path.join(build, "screenshots")
    os.makedirs(path, exist_ok=True)
    return path
