#!/usr/bin/env bash
# Builds, starts the simulator with the demo profile on a private device root and runs the
# controller benchmark against its first controller.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null

root=$(mktemp -d)
export ZYM_DEVICE_ROOT="$root/devices" ZYM_IPC_DIR="$root/ipc"
. scripts/start-simulator.sh
start_simulator "$root/zymsim.log"
build/bench/controller_bench 0 "${1:-3}"
rm -rf "$root"
