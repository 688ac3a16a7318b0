#!/usr/bin/env bash
# The device backends against a real Linux kernel: boots Debian's kernel in QEMU (plain
# emulation) with a small initramfs holding the service and the simulator, and runs
# tests/system/test_kernel_devices.py, which starts the VM and reads its PASS/FAIL lines.
#
#   scripts/vm-test.sh            builds what is needed and runs the test
#   scripts/vm-test.sh prepare    only builds; prints KERNEL=, INITRD= and MODULES= lines
#
# The kernel package and the initramfs are cached in ZYM_VM_CACHE (default
# ~/.cache/zym-vm), the initramfs under a name made of its content's hash. ZYM_BUILD_DIR
# names the build whose programs go into the VM (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${ZYM_BUILD_DIR:-$ROOT/build}
CACHE=${ZYM_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zym-vm}
MODULES=(sg sd_mod tcm_loop target_core_user nvme e1000)

if [ "${1:-}" != prepare ]; then
  [ $# -eq 0 ] || { echo "usage: $0 [prepare]" >&2; exit 2; }
  exec flock /tmp/zym-ports.lock env ZYM_BUILD_DIR="$BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    tests/system/test_kernel_devices.py
fi

log() { echo "vm-test: $*" >&2; }
for tool in qemu-system-x86_64 busybox apt-get dpkg; do
  command -v "$tool" >/dev/null || { log "$tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
cmake --build "$BUILD" --target ZymHttpSrv zymsim >&2
mkdir -p "$CACHE/debs"

# Debian's current kernel, the one linux-image-amd64 points to.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$package" ] || { log "apt knows no linux-image-amd64 (run apt-get update)"; exit 1; }
deb=$(ls "$CACHE"/debs/"${package}"_*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
  log "downloading $package"
  (cd "$CACHE/debs" && apt-get download "$package" >&2)
  deb=$(ls "$CACHE"/debs/"${package}"_*.deb | head -1)
fi
kernel_dir="$CACHE/kernel-$(sha256sum "$deb" | cut -c1-16)"
if [ ! -d "$kernel_dir" ]; then
  log "unpacking $(basename "$deb")"
  rm -rf "$kernel_dir.tmp"
  dpkg -x "$deb" "$kernel_dir.tmp"
  mv "$kernel_dir.tmp" "$kernel_dir"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -1)
module_dir=$(ls -d "$kernel_dir"/lib/modules/* | head -1)

# The initramfs: busybox, the two programs with the shared libraries they load, the
# modules in load order, /init and the simulator's profile.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/zym" "$stage/lib/modules"
cp "$(command -v busybox)" "$stage/bin/busybox"
cp "$BUILD/zymhttp/ZymHttpSrv" "$BUILD/zymsim/zymsim" "$stage/zym/"
strip --strip-debug "$stage/zym/ZymHttpSrv" "$stage/zym/zymsim"
for library in $(ldd "$BUILD/zymhttp/ZymHttpSrv" "$BUILD/zymsim/zymsim" | awk '/=> \// {print $3} /^\s*\/lib/ {print $1}' | sort -u); do
  mkdir -p "$stage$(dirname "$library")"
  cp -L "$library" "$stage$library"
done
# The loader at the path the programs name, whatever form ldd printed it in.
interpreter=$(readelf -l "$BUILD/zymsim/zymsim" | sed -n 's/.*interpreter: \(.*\)]/\1/p')
mkdir -p "$stage$(dirname "$interpreter")"
cp -L "$interpreter" "$stage$interpreter"
python3 scripts/vm/modules.py "$module_dir" "${MODULES[@]}" > "$stage/modules.list"
while read -r module; do
  mkdir -p "$stage/lib/modules/$(dirname "$module")"
  cp "$module_dir/$module" "$stage/lib/modules/$module"
done < "$stage/modules.list"
cp scripts/vm/init.sh "$stage/init"
cp scripts/vm/vm.profile "$stage/zym/vm.profile"
digest=$(cd "$stage" && find . -type f -o -type l | sort | xargs sha256sum | sha256sum | cut -c1-16)
initrd="$CACHE/initrd-$digest.cpio.gz"
if [ ! -f "$initrd" ]; then
  python3 scripts/vm/cpio.py "$stage" "$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  log "initramfs $(basename "$initrd"): $(du -h "$initrd" | cut -f1)"
fi
echo "KERNEL=$vmlinuz"
echo "INITRD=$initrd"
echo "MODULES=$(tr '\n' ' ' < "$stage/modules.list")"
