#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Measures the EDK2 world's build: scripts/edk2-bench.sh [CORES]
# A cold build (fetch, BaseTools, OvmfPkgX64 RELEASE and DEBUG) into a fresh cache of its
# own, pinned to the first CORES processors when given (taskset; EDK2's -n follows), then
# a warm run on that cache (nothing to do), and the size of the driver's file in the
# RELEASE image. The release build must be there (scripts/build.sh release). Minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${1:-}
pin=()
[ -z "$cores" ] || pin=(taskset -c "0-$((cores - 1))")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/df-edk2-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A cache and an output folder of its own: build/edk2 and the real cache stay as they are.
export DF_EDK2_CACHE=$scratch/cache DF_EDK2_OUT=$scratch/out

seconds() { # COMMAND...: runs it, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "edk2-bench: $* failed: $(cat "$DF_EDK2_OUT/unavailable" 2>/dev/null)" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.1f", $2 - $1}'
}
cold=$(seconds "${pin[@]}" scripts/edk2.sh)
warm=$(seconds "${pin[@]}" scripts/edk2.sh)
extract=$scratch/driver
UEFIExtract "$DF_EDK2_OUT/RELEASE/OVMF_CODE.fd" 82EC4654-3F5F-4640-BF19-8C453A412331 -o "$extract" -m file >/dev/null 2>&1 || true
size=$(stat -c %s "$extract/file.ffs" 2>/dev/null || echo "not found")
echo "EDK2 world build on ${cores:-$(nproc)} cores: cold ${cold} s, warm ${warm} s; driver file in the RELEASE image: ${size} bytes"
