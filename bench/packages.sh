# Sourced by the benchmark scripts: installs the Debian packages of the tools a benchmark
# drives (beyond scripts/install-deps.sh) when their programs are missing.
# Usage: install_missing PROGRAM PACKAGE [PROGRAM PACKAGE ...]
install_missing() {
  local missing=()
  while [ $# -ge 2 ]; do
    command -v "$1" >/dev/null || [ -x "/usr/sbin/$1" ] || missing+=("$2")
    shift 2
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
