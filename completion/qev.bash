# Bash completion for qev and qevplay.

# Files whose names end in one of the extensions (an extglob list such as
# "qev|qevt"), upper or lower case, and folders to look in.
_qev_files() {
  local IFS=$'\n' restore
  restore=$(shopt -p extglob nocaseglob)
  shopt -s extglob
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X "!*.@($1)" -- "$cur" | while read -r f; do [ -d "$f" ] || printf '%s\n' "$f"; done))
  eval "$restore"
  compopt -o filenames 2>/dev/null
}

# Where a command expects a song: any song file, a playlist or a folder of
# songs.
_qev_songs() { _qev_files "qev|QEV|qevt|QEVT|m3u|M3U|m3u8|M3U8"; }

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
    --instruments) _qev_files "qev|QEV|qevt|QEVT"; return ;;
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
    return
  fi
  # Which word this is among the command's words (options and their values
  # left out), for the commands whose words differ: SONG OUT and the like.
  local i word=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -o|--output|--type|--device|--sort|--jobs|--repeat|--start-row|--start-time|--tail|--end-time|--fade-out|--gain|--sample-rate|--max-blocks|--rows-per-beat|--rows-per-pattern|--instruments|--render) ((i++)) ;;
      -*) ;;
      *) ((word++)) ;;
    esac
  done
  case $command in
    play|info) _qev_songs ;;
    render)
      # SONG OUT.wav, or several songs.
      if [ "$word" -eq 0 ]; then _qev_songs; else _qev_files "qev|QEV|qevt|QEVT|m3u|M3U|m3u8|M3U8|wav|flac|ogg|opus|mp3|raw"; fi ;;
    decompile) if [ "$word" -eq 0 ]; then _qev_files "qev|QEV"; else _qev_files "qevt|QEVT"; fi ;;
    compile) if [ "$word" -eq 0 ]; then _qev_files "qevt|QEVT"; else _qev_files "qev|QEV"; fi ;;
    watch) _qev_files "qevt|QEVT" ;;
    export-builtin) _qev_files "qev|QEV" ;;
    export-midi) if [ "$word" -eq 0 ]; then _qev_files "qev|QEV|qevt|QEVT"; else _qev_files "mid|MID|midi|MIDI"; fi ;;
    import) if [ "$word" -eq 0 ]; then _qev_files "mid|MID|midi|MIDI"; else _qev_files "qev|QEV|qevt|QEVT"; fi ;;
  esac
}

_qevplay() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--help --version --" -- "$cur"))
  else
    # The WAV file to write.
    _qev_files "wav|WAV"
  fi
}

complete -F _qev qev
complete -F _qevplay qevplay
