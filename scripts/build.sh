#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with "asan": AddressSanitizer and UBSan): every
# target, or only the targets named after the variant.
#   scripts/build.sh [release|asan] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${1:-release}"
case "$variant" in
  release) dir=build; options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; options=(-DCMAKE_BUILD_TYPE=Debug -DZYM_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan] [TARGET...]" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
targets=()
[ $# -eq 0 ] || targets=(--target "$@")

cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j2 "${targets[@]}"
