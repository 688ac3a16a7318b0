#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with "asan": AddressSanitizer and UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${1:-release}"
case "$variant" in
  release) dir=build; options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; options=(-DCMAKE_BUILD_TYPE=Debug -DZYM_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j2
