#!/usr/bin/env bash
# Installs what is missing, builds both variants and runs every test: unit tests,
# system tests against the real programs, and the sanitizer build's unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release
scripts/build.sh asan
# The browser driver of the system tests, at the versions the lock file names.
[ -d tests/browser/node_modules/playwright-core ] || npm ci --prefix tests/browser --no-audit --no-fund

echo "== unit tests"
ctest --test-dir build --output-on-failure -j2

echo "== unit tests (AddressSanitizer, UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== system tests"
ZYM_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/system

echo "== system tests (AddressSanitizer, UBSan)"
ZYM_BUILD_DIR="$PWD/build-asan" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/system
