#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# A boot of a board (or of several), printed as the boot report (./boot --help):
#   ./boot [BOARD...] [--host|--firmware [--os]] [--json] [--ssdt-dir DIR] ...
# Works through a symlink and from any directory; a board path is taken relative to the
# directory it is run from.
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# The tool first, and only that: it reads the command line and says what else this
# command needs (nothing for --host, --check, explain or import; the firmware worlds'
# images, the EDK2 world and the kernel for a firmware boot that boots them), so a host
# boot never waits for a firmware build.
"$here/scripts/build.sh" release tool
needs=$("$here/build/release/dfboot" --build-needs "$@")
for need in $needs; do
  case "$need" in
    firmware | edk2) "$here/scripts/build.sh" release "$need" ;;
    os) "$here/scripts/os-image.sh" "$here/build/os" || exit 2 ;;
  esac
done
exec "$here/build/release/dfboot" "$@"
