#!/usr/bin/env bash
# Everything compared side by side in one run, written into bench/README.md: the 4 KiB
# page through the proxy, straight through the tunnel and through nginx in front of a
# stand-in firmware, against the firmware's own limit; events to mail and trap; the serial
# line against its line rate. Usage: bench/all.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. bench/packages.sh
install_missing wrk wrk nginx nginx
scripts/build.sh release >/dev/null
/usr/bin/python3 bench/all.py "${1:-3}"
