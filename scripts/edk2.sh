#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The EDK2 world: builds OVMF from Debian's edk2 source with the kit integrated as
# kit/CONTRACT.md tells a platform engineer, and the test platform as a binary module of
# its own.
#
#   scripts/edk2.sh [BUILD_DIR [TARGET...]]  BUILD_DIR: the cmake build whose kit/ and
#                                    test platform go in (default build/release);
#                                    TARGET: RELEASE and/or DEBUG (default both), the
#                                    images to bring up to date (./boot builds only
#                                    the one its world boots)
#
# Steps, each cached in ${XDG_CACHE_HOME:-~/.cache}/displayfeature/edk2 (DF_EDK2_CACHE
# overrides): fetch and unpack the source (once), build BaseTools (once), then OvmfPkgX64
# RELEASE and DEBUG, rebuilt only when their inputs change (the kit, the test platform's
# file, the integration scripts, the source's version). Outputs in build/edk2/:
#   RELEASE/OVMF_CODE.fd RELEASE/OVMF_VARS.fd DEBUG/OVMF_CODE.fd DEBUG/OVMF_VARS.fd
# (the 4 MiB flash layout), and basetools, a file holding the cached BaseTools' folder for
# the kit's platform test. An image there is always current: on a failure it exits
# non-zero, removes the images it could not bring up to date, and build/edk2/unavailable
# holds one line naming the step and the reason; success removes it. DF_EDK2_JOBS sets
# EDK2's thread count (default: the processors this process may run on); DF_EDK2_OUT
# another output folder (for measurements that must leave build/edk2 alone).
set -uo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
build_dir=$(realpath -m "${1:-build/release}")
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(RELEASE DEBUG)
for target in "${targets[@]}"; do
  case "$target" in
    RELEASE | DEBUG) ;;
    *) echo "edk2: unknown target $target (RELEASE or DEBUG)" >&2; exit 2 ;;
  esac
done
out=${DF_EDK2_OUT:-$checkout/build/edk2}
jobs=${DF_EDK2_JOBS:-$(nproc)}
mkdir -p "$out" || exit 1

progress() { echo "edk2: $*" >&2; }
# fail STEP REASON: the one line the runner and ./test show, then a non-zero exit.
# The images this run has found or made current; an image in build/edk2 is always one of
# these, so a failed run takes away the others (they would carry another kit).
current=()
fail() {
  # A failed fetch leaves nothing of this machine's apt sources behind either.
  [ -z "${apt_dir:-}" ] || rm -rf "$apt_dir"
  local target
  for target in RELEASE DEBUG; do
    [[ " ${current[*]} " == *" $target "* ]] || rm -rf "${out:?}/$target"
  done
  printf '%s failed: %s\n' "$1" "$(printf '%s' "$2" | tr '\n' ' ' | sed 's/  */ /g; s/ $//')" >"$out/unavailable"
  echo "edk2: $(cat "$out/unavailable")" >&2
  exit 1
}

# The cache lives in the home folder unless told otherwise; without one the EDK2 world
# is unavailable, and says why.
if [ -z "${DF_EDK2_CACHE:-}" ] && [ -z "${XDG_CACHE_HOME:-}" ] && [ ! -d "${HOME:-}" ]; then
  why="HOME is not set"
  [ -z "${HOME:-}" ] || why="HOME ($HOME) is not a folder"
  fail "finding the cache" "$why; set HOME, XDG_CACHE_HOME or DF_EDK2_CACHE to a folder for the EDK2 cache"
fi
cache=${DF_EDK2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/displayfeature/edk2}
mkdir -p "$cache" 2>/dev/null || fail "making the cache" "cannot make the folder $cache"
# One run at a time fetches the source and builds BaseTools, which checkouts share; the
# OVMF builds below lock only their own build folder's workspace.
exec 9>"$cache/lock"
flock 9

# The first line of LOG that states an error, for a failed step's reason.
first_error() { scripts/edk2-first-error.py "$1"; }

src=$cache/src/edk2
# ---- 1. Debian's edk2 source, fetched with apt's own source command -----------------------
if [ ! -f "$src/edksetup.sh" ]; then
  progress "fetching Debian's edk2 source (once)"
  apt_dir=$cache/apt
  rm -rf "$apt_dir" "$cache/src"
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
  # deb-src entries made from this machine's own apt sources, only in this private folder.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*\<deb\>.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >"$apt_dir/sources/$(basename "$f")"
  done
  apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)")
  # apt's reasons, without the archive's address: no host name goes into any file.
  apt_reason() { sed -E "s|[a-z]+://[^ ]*|the archive|g; s/'[^']*'/the archive's host/g; s/^[[:space:]]*//"; }
  apt-get -q "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 ||
    fail "fetching Debian's edk2 source" "apt-get update: $(grep -m1 -E '^E:' "$apt_dir/update.log" | apt_reason)"
  # An archive it cannot reach is only a warning to apt-get update.
  if grep -q '^Err:' "$apt_dir/update.log"; then
    fail "fetching Debian's edk2 source" "apt-get update: $(grep -m1 -A1 '^Err:' "$apt_dir/update.log" | tail -n1 | apt_reason) (offline?)"
  fi
  if ! (cd "$apt_dir/download" && apt-get -q "${apt_options[@]}" source --download-only edk2) >"$apt_dir/source.log" 2>&1; then
    fail "fetching Debian's edk2 source" "apt-get source: $( { grep -m1 -E '^E:' "$apt_dir/source.log" || tail -n1 "$apt_dir/source.log"; } | apt_reason)"
  fi
  source_dsc=$(ls "$apt_dir"/download/edk2_*.dsc 2>/dev/null | head -n1)
  [ -n "$source_dsc" ] || fail "fetching Debian's edk2 source" "apt-get source left no .dsc"
  mkdir -p "$cache/src"
  if ! dpkg-source -x "$source_dsc" "$src.new" >"$apt_dir/unpack.log" 2>&1; then
    fail "unpacking Debian's edk2 source" "$(first_error "$apt_dir/unpack.log")"
  fi
  mv "$src.new" "$src"
  rm -f "$cache"/src/*.orig.tar.* "$cache"/src/*.debian.tar.*
  basename "$source_dsc" .dsc >"$cache/src/version"
  # The private apt folder is no longer needed; nothing of this machine's sources stays.
  rm -rf "$apt_dir"
  apt_dir=
fi
version=$(cat "$cache/src/version")

# ---- 2. BaseTools, once ---------------------------------------------------------------------
if [ ! -f "$cache/src/basetools.built" ]; then
  progress "building BaseTools (once, about a minute)"
  if ! make -C "$src/BaseTools/Source/C" -j"$jobs" >"$cache/src/basetools.log" 2>&1; then
    fail "building BaseTools" "$(first_error "$cache/src/basetools.log")"
  fi
  touch "$cache/src/basetools.built"
fi
printf '%s\n' "$src" >"$out/basetools.new" && mv "$out/basetools.new" "$out/basetools"

# ---- 3. OVMF with the kit and the test platform ---------------------------------------------
kit=$build_dir/kit
platform_ffs=$build_dir/DfPlatformDxe.ffs
[ -f "$kit/DisplayFeatureDxe.inf" ] || fail "integrating the kit" "no assembled kit in $kit (build first)"
[ -f "$platform_ffs" ] || fail "integrating the kit" "no test platform file $platform_ffs (build first)"
# Everything a build reads that is ours, and the source's version.
inputs=$( { printf '%s\n' "$version"
            (cd "$kit" && find . -type f | LC_ALL=C sort | xargs sha256sum)
            sha256sum <"$platform_ffs"; sha256sum <scripts/edk2.sh; sha256sum <scripts/edk2-integrate.py; sha256sum <scripts/edk2-build.sh; } | sha256sum | cut -d' ' -f1)

# The platform: a workspace of its own beside the edk2 tree, holding the kit and the test
# platform's binary module (and Build/). The integrated copies of OvmfPkgX64's DSC and
# FDF sit beside the originals, whose FDF includes files from its own folder. Each build
# folder has its own workspace and copies (the source and BaseTools are shared), so
# checkouts that share the cache do not rebuild each other's images in turn.
slot=$(printf '%s' "$build_dir" | sha256sum | cut -c1-12)
ws=$cache/ovmf/$slot
dsc=OvmfPkg/DisplayFeatureOvmfX64-$slot.dsc
mkdir -p "$ws"
exec 8>"$ws/lock"
flock 8
flock -u 9
integrate() {
  [ -f "$ws/platform.inputs" ] && [ "$(cat "$ws/platform.inputs")" = "$inputs" ] && return 0
  progress "integrating the kit into a copy of OvmfPkgX64's DSC and FDF"
  rm -f "$ws/platform.inputs"
  rm -rf "$ws/DisplayFeatureKit" "$ws/DfTestPlatform"
  local reason
  if ! reason=$(python3 scripts/edk2-integrate.py --kit "$kit" --packages "$ws" \
      --dsc "$src/OvmfPkg/OvmfPkgX64.dsc" --fdf "$src/OvmfPkg/OvmfPkgX64.fdf" --fv DXEFV \
      --out-dsc "$src/$dsc" --out-fdf "$src/${dsc%.dsc}.fdf" \
      --define FLASH_DEFINITION="${dsc%.dsc}.fdf" --define OUTPUT_DIRECTORY=Build/DfOvmfX64 \
      --binary-module "$platform_ffs=DfTestPlatform" 2>&1); then
    fail "integrating the kit" "$reason"
  fi
  printf '%s\n' "$inputs" >"$ws/platform.inputs"
}

build_ovmf() { # TARGET
  local target=$1 stamp=$ws/ovmf-$1.inputs
  local fv=$ws/Build/DfOvmfX64/${1}_GCC5/FV
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$inputs" ] || [ ! -f "$fv/OVMF_CODE.fd" ]; then
    rm -f "$stamp"
    integrate
    progress "building OvmfPkgX64 $target with the kit (minutes)"
    local reason
    # Debian's 4 MiB flash layout; no secure boot, shell, HTTP or TLS: the driver's world
    # needs none of them, and they triple the build.
    if ! reason=$(scripts/edk2-build.sh "$src" "$ws" "" "$ws/ovmf-$target.log" \
        -a X64 -t GCC5 -b "$target" -n "$jobs" -p "$dsc" -D FD_SIZE_4MB \
        -D SECURE_BOOT_ENABLE=FALSE -D BUILD_SHELL=FALSE -D NETWORK_HTTP_BOOT_ENABLE=FALSE \
        -D NETWORK_TLS_ENABLE=FALSE 2>&1); then
      fail "OvmfPkgX64 $target build" "$reason"
    fi
    if [ "$target" = DEBUG ]; then
      # A DEBUG image is worth its time only with assertions on: bit 0 of
      # PcdDebugPropertyMask, as the DXE core was built with it.
      local mask
      mask=$(grep -hoE '_PCD_VALUE_PcdDebugPropertyMask +[0-9A-Fa-fxU]+' \
        "$ws/Build/DfOvmfX64/DEBUG_GCC5/X64/MdeModulePkg/Core/Dxe/DxeMain/DEBUG/AutoGen.c" | awk '{print $2}' | tr -d U)
      [ -n "$mask" ] && (( mask & 1 )) || fail "OvmfPkgX64 DEBUG build" "assertions are off (PcdDebugPropertyMask ${mask:-not found})"
    fi
    printf '%s\n' "$inputs" >"$stamp"
  fi
  if ! cmp -s "$fv/OVMF_CODE.fd" "$out/$target/OVMF_CODE.fd" || ! cmp -s "$fv/OVMF_VARS.fd" "$out/$target/OVMF_VARS.fd"; then
    mkdir -p "$out/$target" && cp "$fv/OVMF_CODE.fd" "$fv/OVMF_VARS.fd" "$out/$target/"
  fi
  current+=("$target")
}
# An image not asked for stays only while it is current; one of another kit goes, so
# that it is built when a boot asks for it rather than booted stale.
for target in RELEASE DEBUG; do
  if [[ " ${targets[*]} " == *" $target "* ]]; then
    build_ovmf "$target"
  elif [ -f "$ws/ovmf-$target.inputs" ] && [ "$(cat "$ws/ovmf-$target.inputs")" = "$inputs" ] &&
       cmp -s "$ws/Build/DfOvmfX64/${target}_GCC5/FV/OVMF_CODE.fd" "$out/$target/OVMF_CODE.fd"; then
    current+=("$target")
  else
    rm -rf "${out:?}/$target"
  fi
done
rm -f "$out/unavailable"
