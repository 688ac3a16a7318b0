#!/usr/bin/env bash
# Latency of the configuration site's pages, one request after another.
# Usage: bench/site_bench.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null
/usr/bin/python3 bench/site_bench.py "${1:-5}"
