# Sourced by the demo and the benchmark: starts zymsim on $ZYM_DEVICE_ROOT with the given
# profile (none: the built-in demo), waits for its first device, and stops it on exit.
# Usage: start_simulator LOGFILE [PROFILE]
start_simulator() {
  mkdir -p "$ZYM_DEVICE_ROOT"
  build/zymsim/zymsim ${2:+"$2"} > "$1" 2>&1 &
  simulator_pid=$!
  trap 'kill $simulator_pid 2>/dev/null; wait $simulator_pid 2>/dev/null' EXIT
  for _ in $(seq 100); do
    grep -q "zymsim: ready" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "zymsim did not start; see $1" >&2
  return 1
}
