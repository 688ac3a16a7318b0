#!/usr/bin/env bash
# Throughput and latency of a 4 KiB page through the per-controller HTTP proxy (wrk),
# plain and over TLS, beside the same page fetched through the tunnel directly
# (controller_bench); peak memory of the service with 64 slow connections.
# Usage: bench/proxy_bench.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. bench/packages.sh
install_missing wrk wrk
scripts/build.sh release >/dev/null
seconds="${1:-5}"
/usr/bin/python3 bench/proxy_bench.py "$seconds"
