#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# One boot of a board, printed as the boot report (./boot --help):
#   ./boot [BOARD] [--host|--firmware [--os]] [--json] [--ssdt-dir DIR] ...
# Works through a symlink and from any directory; a board path is taken relative to the
# directory it is run from.
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
"$here/scripts/build.sh" release
# Only the operating-system check needs the kernel and initramfs; fetch them then.
for arg in "$@"; do
  [ "$arg" = "--" ] && break
  if [ "$arg" = "--os" ]; then
    "$here/scripts/os-image.sh" "$here/build/os" || exit 2
    break
  fi
done
exec "$here/build/release/dfboot" "$@"
