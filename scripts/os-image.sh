#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Prepares what the operating-system check boots after the driver: Debian's kernel (an
# EFI-stub image) unpacked from its package, and an initramfs of Debian's static
# busybox with os/init as /init. scripts/os-image.sh [OUTDIR], default build/os.
# Packages are downloaded once into OUTDIR/debs; nothing of them is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
out=${1:-build/os}
mkdir -p "$out/debs"
out=$(cd "$out" && pwd)

update_lists() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq >&2 || true
}
# Package lists older than the mirror name versions it no longer has: fetch them anew
# and try once more. A failure names the package and apt's own reason.
download() {
  local package=$1 log=$out/debs/download.log
  if ! apt-get download -q "$package" >"$log" 2>&1; then
    update_lists
    if ! apt-get download -q "$package" >"$log" 2>&1; then
      echo "os-image: cannot download $package: $(grep -E '^(E|Err):' "$log" | tail -1 || true)" >&2
      echo "os-image: only ./boot --os and ./test need it; ./boot --host and ./boot --firmware do not" >&2
      rm -f "$log"
      return 1
    fi
  fi
  rm -f "$log"
}

# linux-image-amd64 is a metapackage; the kernel is in the package it depends on.
if [ ! -f "$out/vmlinuz" ]; then
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
  kernel=$(kernel_package)
  if [ -z "$kernel" ]; then
    # A machine whose package lists were never fetched.
    update_lists
    kernel=$(kernel_package)
  fi
  if [ -z "$kernel" ]; then
    echo "os-image: cannot find linux-image-amd64: apt knows no such package (apt-get update failed or no mirror is reachable)" >&2
    exit 1
  fi
  echo "os-image: fetching $kernel (the kernel the operating-system check boots, about 70 MB) into $out" >&2
  (cd "$out/debs" && rm -f linux-image-*.deb && download "$kernel")
  rm -rf "$out/kernel"
  dpkg-deb -x "$out"/debs/linux-image-*.deb "$out/kernel"
  cp "$out"/kernel/boot/vmlinuz-* "$out/vmlinuz.part"
  rm -rf "$out/kernel" "$out"/debs/linux-image-*.deb
  mv "$out/vmlinuz.part" "$out/vmlinuz"
fi
if [ ! -f "$out/busybox" ]; then
  echo "os-image: fetching busybox-static (the initramfs's shell, about 1 MB) into $out" >&2
  (cd "$out/debs" && rm -f busybox-static*.deb && download busybox-static)
  rm -rf "$out/busybox-pkg"
  dpkg-deb -x "$out"/debs/busybox-static*.deb "$out/busybox-pkg"
  cp "$out/busybox-pkg/bin/busybox" "$out/busybox"
  rm -rf "$out/busybox-pkg"
fi

# The initramfs follows os/init.
if [ -f "$out/initrd.img" ] && [ "$out/initrd.img" -nt "$here/os/init" ] && [ "$out/initrd.img" -nt "$out/busybox" ]; then
  exit 0
fi
echo "os-image: making the initramfs (busybox and os/init) in $out" >&2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys"
cp "$out/busybox" "$root/bin/busybox"
cp "$here/os/init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
(cd "$root" && find . | sort | "$out/busybox" cpio -o -H newc 2>/dev/null) | gzip -9n > "$out/initrd.img.part"
mv "$out/initrd.img.part" "$out/initrd.img"
