#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs EDK2's build for one platform, the one way the project does it:
#   scripts/edk2-build.sh EDK2 WORKSPACE PACKAGES LOG BUILD_ARGUMENTS...
# EDK2 is an unpacked edk2 tree whose BaseTools are built; WORKSPACE the platform's
# workspace (its Conf/ is made there); PACKAGES a colon-separated list of further package
# folders, searched after WORKSPACE and before the edk2 tree (may be empty). Everything
# EDK2 prints goes to LOG. On failure it prints EDK2's first error line on stderr and
# exits 1.
set -uo pipefail
[ $# -ge 4 ] || { echo "usage: $0 EDK2 WORKSPACE PACKAGES LOG BUILD_ARGUMENTS..." >&2; exit 2; }
edk2=$(realpath "$1") workspace=$(realpath "$2") packages=$3 log=$4
shift 4

here=$(dirname "$(readlink -f "$0")")

mkdir -p "$workspace/Conf"
if ! (
  export WORKSPACE=$workspace EDK_TOOLS_PATH=$edk2/BaseTools CONF_PATH=$workspace/Conf
  export PACKAGES_PATH=$workspace${packages:+:$packages}:$edk2
  unset EDK_TOOLS_BIN
  # edksetup.sh reads unset variables and takes the arguments it is sourced with as its own.
  arguments=("$@")
  set +u --
  cd "$workspace" && . "$edk2/edksetup.sh" >/dev/null && build "${arguments[@]}"
) >"$log" 2>&1; then
  "$here/edk2-first-error.py" "$log" >&2
  exit 1
fi
