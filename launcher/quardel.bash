# bash completion for quardel: its subcommands, the options of each, the
# format names, and file names where files go. Installed as
# share/bash-completion/completions/quardel.

# The options of the command itself, and of each subcommand.
_quardel_options() {
  case $1 in
    '') echo "--new-copy --format --help --version --lock --unlock --change-passphrase" \
          "--unlock-for --forget --passphrase-fd" ;;
    encrypt) echo "--code-fd --passphrase-fd --quiet --recursive --force --stdout --output --format --recovery" \
               "--kdf --help" ;;
    decode) echo "--code-fd --passphrase-fd --quiet --recursive --stdout --output --allow-compatible --help" ;;
    check) echo "--code-fd --passphrase-fd --quiet --recursive --scrub --allow-compatible --records" \
             "--drop-record --help" ;;
    recode) echo "--code-fd --passphrase-fd --quiet --recursive --format --recovery --kdf --allow-compatible" \
              "--help" ;;
    repair) echo "--passphrase-fd --quiet --recursive --help" ;;
  esac
}

_quardel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local sub="" files_only="" i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      encrypt | decode | check | recode | repair) [ -n "$sub" ] || sub=${COMP_WORDS[i]} ;;
      --) [ -z "$sub" ] || files_only=1 ;;
    esac
  done
  # An option's value: "--format modern", or "--format=modern", which bash
  # splits at the '=' into three words.
  if [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [ "$cur" = = ]; then
    cur=""
  fi
  case $prev in
    --format) mapfile -t COMPREPLY < <(compgen -W "modern compatible" -- "$cur"); return 0 ;;
    --kdf) mapfile -t COMPREPLY < <(compgen -W "moderate sensitive" -- "$cur"); return 0 ;;
    --drop-record) return 0 ;;                  # a record's ID: check --records lists them
    --code-fd | --passphrase-fd) return 0 ;;  # a descriptor number: nothing to offer
    --recovery) return 0 ;;                     # a share in percent: nothing to offer
    --unlock-for) mapfile -t COMPREPLY < <(compgen -W "15m 1h 8h" -- "$cur"); return 0 ;;
  esac
  if [[ -z $files_only && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_quardel_options "$sub")" -- "$cur")
  elif [ -z "$sub" ]; then
    mapfile -t COMPREPLY < <(compgen -W "encrypt decode check recode repair" -- "$cur")
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -F _quardel quardel
