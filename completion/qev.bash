# Bash completion for qev and qevplay.
_qev() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "render play info export-builtin decompile compile reference watch export-midi import --help --version" -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]}
  case $prev in
    -o|--output)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    --type) COMPREPLY=($(compgen -W "wav flac ogg opus mp3 raw" -- "$cur")); return ;;
    --device)
      COMPREPLY=($(compgen -W "$(qev play --list-devices 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
      return ;;
    --sort) COMPREPLY=($(compgen -W "file title channels rows time version" -- "$cur")); return ;;
    --jobs|--repeat|--start-row|--start-time|--tail|--end-time|--fade-out|--gain|--sample-rate|--max-blocks) return ;;
    --rows-per-beat|--rows-per-pattern) return ;;
    --instruments)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
  esac
  local options
  case $command in
    render) options="-o --output --type --jobs --repeat --start-row --start-time --tail --blocks --end-time --fade-out --gain --mono --float
                     --sample-rate --max-blocks --quiet --verbose --help" ;;
    play) options="--shuffle --repeat --start-row --device --list-devices --quiet --help" ;;
    info) options="--json --patterns -t --table --sort --help" ;;
    export-builtin|reference) options="--help" ;;
    decompile) options="--compact --help" ;;
    watch) options="--render --help" ;;
    compile) options="--werror --help" ;;
    export-midi) options="--rows-per-beat --sample-rate --help" ;;
    import) options="--instruments --rows-per-beat --rows-per-pattern --help" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}

_qevplay() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--help --version --" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}

complete -F _qev qev
complete -F _qevplay qevplay
