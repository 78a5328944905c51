#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs, from Debian's packages, whatever the build and the tests need and this
# machine lacks. Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build clang lld llvm-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  acpica-tools qemu-system-x86 ovmf seabios ipxe-qemu mtools valgrind
  uefitool-cli liblzma-dev python3-jsonschema pciutils
  # --topology FILE.svg renders with Graphviz; its test looks at the picture in a browser
  graphviz chromium
  # the EDK2 world (scripts/edk2.sh): Debian's edk2 source, its BaseTools and OVMF's build
  dpkg-dev build-essential uuid-dev nasm python3
)
if [ "${1:-}" = "--print" ]; then printf '%s\n' "${packages[@]}"; exit 0; fi

# One dpkg-query for all of them: this runs before every ./boot.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '$4 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF -e "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
