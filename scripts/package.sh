#!/usr/bin/env bash
# Builds the Debian packages zymhttpsrv and zymhttpsrv-tray from this tree (release build,
# without the tests) into build-deb/, and checks them with lintian: an error, or a warning
# not overridden with its reason in debian/*.lintian-overrides, fails.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
out="$PWD/build-deb"
rm -rf "$out"
mkdir -p "$out/src"
# dpkg-buildpackage leaves its results beside the tree it builds: a copy of the tree
# (tracked and new files, nothing ignored) keeps them and its build folder in build-deb/.
git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - | tar -xf - -C "$out/src"

start=$(date +%s)
(cd "$out/src" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) \
  || { tail -n 60 "$out/build.log"; exit 1; }
echo "packages built in $(($(date +%s) - start)) s:"
ls "$out"/*.deb

lintian --fail-on error,warning --info "$out"/*.changes
