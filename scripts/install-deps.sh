#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need; skips apt when
# everything is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  libwolfssl-dev libgtest-dev linux-libc-dev
  python3 python3-pytest
  curl openssl
  snmp snmptrapd chromium
  prometheus prometheus-alertmanager
  postfix sasl2-bin libsasl2-modules
  qt6-base-dev xvfb trayer imagemagick xdotool x11-utils xdg-utils fonts-dejavu-core
  debhelper lintian
  # The kernel device test boots Debian's kernel in a VM (scripts/vm-test.sh).
  qemu-system-x86 busybox-static
)

missing=()
# Node.js drives Chromium in the system tests; a machine may already have its own build.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # Postfix must not ask for a mail setup; the tests run private instances with their own config.
  if [[ " ${missing[*]} " == *" postfix "* ]]; then
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
