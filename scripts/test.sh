#!/usr/bin/env bash
# Installs what is missing, builds both variants and runs every test: unit tests,
# system tests against the real programs, and the sanitizer build's unit tests.
#
# "scripts/test.sh quick" is the inner loop: the release build, its unit tests and the
# system tests without the browser and tray-manager tests; no sanitizer build, nothing
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = quick ]; then
  scripts/build.sh release
  echo "== unit tests"
  ctest --test-dir build --output-on-failure -j2
  echo "== system tests (no browser, no tray manager)"
  ZYM_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider -m "not browser and not gui" \
    tests/system
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: $0 [quick]" >&2
  exit 2
fi

scripts/install-deps.sh
scripts/build.sh release
scripts/build.sh asan
# The Debian packages, checked by lintian; the release system tests install them once.
scripts/package.sh
# The browser driver of the system tests, at the versions the lock file names.
[ -d tests/browser/node_modules/playwright-core ] && [ -d tests/browser/node_modules/axe-core ] || npm ci --prefix tests/browser --no-audit --no-fund

echo "== unit tests"
ctest --test-dir build --output-on-failure -j2

echo "== unit tests (AddressSanitizer, UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== system tests"
ZYM_BUILD_DIR="$PWD/build" ZYM_PACKAGE_DIR="$PWD/build-deb" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/system

echo "== system tests (AddressSanitizer, UBSan)"
ZYM_BUILD_DIR="$PWD/build-asan" /usr/bin/python3 -m pytest -q -p no:cacheprovider -m "not release_only" tests/system
