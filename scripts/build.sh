#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|sanitize|fuzz]
# into build/<config>. Installs missing tools first.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
./scripts/deps.sh
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DDF_SANITIZE=ON -DDF_FIRMWARE=OFF) ;;
  fuzz) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDF_SANITIZE=ON -DDF_FUZZ=ON -DDF_FIRMWARE=OFF) ;;
  *) echo "unknown configuration $config" >&2; exit 2 ;;
esac
dir=build/$config
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${flags[@]}" >&2
fi
cmake --build "$dir" >&2
# The kernel and initramfs of the operating-system check, beside the firmware images.
if [ "$config" = release ]; then ./scripts/os-image.sh build/os; fi
