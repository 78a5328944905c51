#!/usr/bin/env bash
# One boot of a board, printed as the boot report:
#   ./boot [BOARD.json] [--host|--firmware] [--json] [--ssdt-dir DIR]
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
./scripts/build.sh release
cd "$OLDPWD"
exec "$here/build/release/dfboot" "$@"
