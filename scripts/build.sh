#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Configures and builds one configuration: scripts/build.sh [release|sanitize|fuzz|coverage]
# into build/<config>; a release build then brings the EDK2 world's OVMF images in
# build/edk2/ up to date (scripts/edk2.sh). Installs missing tools first. The kernel and initramfs of the
# operating-system check are not part of a build: scripts/os-image.sh fetches them when
# ./boot --os or ./test needs them.
#   scripts/build.sh release PART...  only what one ./boot needs (the boot script asks
#                                   the tool which): tool (the tool and the driver
#                                   image), firmware (and the firmware worlds' images),
#                                   edk2 and edk2-debug (and the EDK2 world's RELEASE or
#                                   DEBUG image)
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift $(($# > 0 ? 1 : 0))
targets=() # cmake's targets; none: all of them
edk2=()    # the EDK2 world's images after the build
if [ $# -eq 0 ]; then
  [ "$config" != release ] || edk2=(RELEASE DEBUG)
elif [ "$config" != release ]; then
  echo "build.sh: $* is a part of the release build only" >&2
  exit 2
else
  targets=(--target boot_tool)
  for part in "$@"; do
    case "$part" in
      tool) ;;
      firmware) targets=(--target boot_firmware) ;;
      edk2) targets=(--target boot_firmware) edk2+=(RELEASE) ;;
      edk2-debug) targets=(--target boot_firmware) edk2+=(DEBUG) ;;
      *) echo "build.sh: unknown part \"$part\" (tool, firmware, edk2 or edk2-debug)" >&2; exit 2 ;;
    esac
  done
fi
# One build of a configuration at a time: parallel ./boot or ./test runs after a change
# would otherwise race one ninja against another (a dfboot half linked, a library half
# archived). Each waits here for the one before it and then finds its work done. The
# package check is serialised too: two apt runs at once fail on dpkg's lock.
case "$PWD" in
  *$'\n'*) echo "build: the checkout's path holds a line break, which CMake cannot take; move the checkout" >&2; exit 2 ;;
esac
# A checkout that takes no files (a read-only mount, another user's) runs the build that
# is there, unchecked; without one there is nothing to run.
if ! mkdir -p build 2>/dev/null || [ ! -w build ]; then
  if [ -f "build/$config/build.ninja" ]; then
    echo "build: $PWD cannot be written: using build/$config as it is, without rebuilding" >&2
    exit 0
  fi
  echo "build: $PWD cannot be written and has no build/$config to run: build it where it can be" \
    "written, or give a writable copy (git clone)" >&2
  exit 2
fi
exec 9>"build/.$config.lock"
flock 9
flock build/.deps.lock ./scripts/deps.sh
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DDF_SANITIZE=ON -DDF_FIRMWARE=OFF) ;;
  fuzz) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDF_SANITIZE=ON -DDF_FUZZ=ON -DDF_FIRMWARE=OFF) ;;
  coverage) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDF_COVERAGE=ON -DDF_FUZZ=ON -DDF_FIRMWARE=OFF) ;;
  *) echo "unknown configuration $config" >&2; exit 2 ;;
esac
dir=build/$config
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${flags[@]}" >&2
fi
# A build with nothing to do says nothing: ninja's glob re-check and "no work to do"
# lines are dropped, everything else (and every failure) shows as it comes.
cmake --build "$dir" "${targets[@]}" 2>&1 | { grep --line-buffered -v -x -e '\[0/2\] Re-checking globbed directories\.\.\.' -e 'ninja: no work to do\.' || true; } >&2
status=${PIPESTATUS[0]}
# The EDK2 world (OVMF built from Debian's edk2 source with this build's kit) after a
# release build. Its failure is not the build's: build/edk2/unavailable says which step
# failed and why, the runner falls back to the insert world and ./test names the step.
if [ ${#edk2[@]} -gt 0 ] && [ "$status" -eq 0 ]; then
  ./scripts/edk2.sh "$dir" "${edk2[@]}" || true
fi
exit "$status"
