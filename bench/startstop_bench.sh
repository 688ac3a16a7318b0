#!/usr/bin/env bash
# Start-up and stop times of the service in front of the simulator's demo profile.
# Usage: bench/startstop_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null
/usr/bin/python3 bench/startstop_bench.py "${1:-10}"
