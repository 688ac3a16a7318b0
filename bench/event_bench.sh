#!/usr/bin/env bash
# Latency from a controller event to the alert mail at a real Postfix and to the trap at
# snmptrapd, polling every second. Usage: bench/event_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null
/usr/bin/python3 bench/event_bench.py "${1:-20}"
