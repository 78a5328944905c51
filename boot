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
# images, the EDK2 world's image and the kernel for a firmware boot that boots them), so
# a host boot never waits for a firmware build, nor a boot in one world for another's.
"$here/scripts/build.sh" release tool
parts=()
os=false
for need in $("$here/build/release/dfboot" --build-needs "$@"); do
  if [ "$need" = os ]; then os=true; else parts+=("$need"); fi
done
[ ${#parts[@]} -eq 0 ] || "$here/scripts/build.sh" release "${parts[@]}"
if $os; then
  "$here/scripts/os-image.sh" "$here/build/os" || exit 2
fi
exec "$here/build/release/dfboot" "$@"
