#!/usr/bin/env bash
# Builds, starts the simulator on a private device root and runs the controller benchmark.
# Usage: bench/run.sh [SECONDS [attachments]]
#   without "attachments": the demo profile's first controller (miniport channel);
#   with it: one controller per attachment kind (profiles/attachments.conf), side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release >/dev/null

seconds="${1:-3}"
root=$(mktemp -d)
export ZYM_DEVICE_ROOT="$root/devices" ZYM_IPC_DIR="$root/ipc"
. scripts/start-simulator.sh
if [ "${2:-}" = attachments ]; then
  start_simulator "$root/zymsim.log" zymsim/profiles/attachments.conf
  for where in 0 nvme:9 scsi:10:1:5 drive:4 serial:2; do
    echo "== $where"
    build/bench/controller_bench "$where" "$seconds"
  done
else
  start_simulator "$root/zymsim.log"
  build/bench/controller_bench 0 "$seconds"
fi
rm -rf "$root"
