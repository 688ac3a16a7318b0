#!/usr/bin/env bash
# What a scrape of /metrics costs with 2 and 16 simulated controllers, idle and while wrk
# loads the proxy: latency p50/p99 and body size.
# Usage: bench/scrape_bench.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. bench/packages.sh
install_missing wrk wrk
scripts/build.sh release >/dev/null
seconds="${1:-5}"
/usr/bin/python3 bench/scrape_bench.py "$seconds"
