# SPDX-License-Identifier: BSD-2-Clause-Patent
# Bash completion for ./boot: its options, board names from boards/, and the files,
# folders and worlds the options take. Source it from ~/.bashrc:
#   source /path/to/checkout/scripts/boot-completion.bash
# The options are read from the built tool's --help, so they are never out of step.
_df_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The options --help describes: each starts a line of its own, two spaces in
# ("  -h, --help      this text"); the lines that go on are further in. With "import" or
# "explain", that subcommand's --help's.
_df_boot_options() {
  local tool=$_df_checkout/build/release/dfboot
  [ -x "$tool" ] || return 0
  "$tool" "$@" --help 2>/dev/null | grep -E '^  -' | sed -E 's/^  //; s/  .*//' | grep -oE -- '--?[a-z][a-z-]*' | sort -u
}

# Board names: boards/NAME.json without the expected reports and the schema.
_df_boot_boards() {
  local file name
  for file in "$_df_checkout"/boards/*.json; do
    name=${file##*/}
    name=${name%.json}
    case $name in *.expected | *.schema) continue ;; esac
    printf '%s\n' "$name"
  done
}

_df_boot() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local sub=()
  case ${COMP_WORDS[1]:-} in
    import | explain) [ "$COMP_CWORD" -gt 1 ] && sub=("${COMP_WORDS[1]}") ;;
  esac
  COMPREPLY=()
  case $prev in
    --ssdt-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    -j | --jobs)
      # A number: nothing to offer.
      return ;;
    --topology | -o | --output | --lspci | --acpidump | --serial-log)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    --world)
      # The names --world takes, as its refusal of a wrong one lists them.
      local worlds
      worlds=$("$_df_checkout/build/release/dfboot" --world= 2>&1 >/dev/null |
        sed -nE 's/.*--world takes (.*) \(got.*/\1/p' | sed 's/,//g; s/ or / /')
      mapfile -t COMPREPLY < <(compgen -W "$worlds" -- "$cur")
      return ;;
    --image)
      # The images --image takes, as its refusal of a wrong one lists them.
      local images
      images=$("$_df_checkout/build/release/dfboot" --image= 2>&1 >/dev/null |
        sed -nE 's/.*--image takes (.*) \(got.*/\1/p' | sed 's/,//g; s/ or / /')
      mapfile -t COMPREPLY < <(compgen -W "$images" -- "$cur")
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_df_boot_options "${sub[@]}")" -- "$cur")
  elif [ ${#sub[@]} -eq 0 ]; then
    local words
    words="$(_df_boot_boards)"
    [ "$COMP_CWORD" -eq 1 ] && words+=$'\nimport\nexplain'
    # Board names, board files, and folders (of boards, or on the way to one).
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur"; compgen -f -X '!*.json' -- "$cur"; compgen -d -- "$cur")
  elif [ "${sub[0]}" = explain ]; then
    # A serial log: any file.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  fi
}
# By its name: ./boot, a path to it and a symlink called boot all complete.
complete -o filenames -o bashdefault -F _df_boot boot
