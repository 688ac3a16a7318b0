#!/usr/bin/env bash
# Builds, starts the simulator with the demo profile on a private device root and runs the
# controller benchmark against its first controller.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null

root=$(mktemp -d)
export ZYM_DEVICE_ROOT="$root/devices" ZYM_IPC_DIR="$root/ipc"
build/zymsim/zymsim > "$root/zymsim.log" 2>&1 &
simulator=$!
trap 'kill $simulator; wait $simulator 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 50); do
  [ -S "$ZYM_DEVICE_ROOT/scsi0" ] && break
  sleep 0.1
done
build/bench/controller_bench 0 "${1:-3}"
