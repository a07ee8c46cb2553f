# bash completion of quillmark-cli: its commands, each command's options (asked
# of the program itself, so they never fall behind), .map files for MAP and the
# options that name maps, and the template names of the template file for
# --template.

_quillmark_cli() {
  local cur prev cword
  local -a words
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
    prev=${words[cword - 1]}
  fi
  local program=${words[0]}
  local IFS=$'\n'
  if ((cword == 1)); then
    local commands
    commands=$("$program" --help 2>/dev/null | sed -n '/^Commands:/,/^$/{s/^  \([a-z]\+\) .*/\1/p}')
    COMPREPLY=($(compgen -W "$commands"$'\nhelp\n--help\n--version' -- "$cur"))
    return
  fi
  local command=${words[1]}
  if [[ $command == help ]]; then
    ((cword == 2)) && COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null |
      sed -n '/^Commands:/,/^$/{s/^  \([a-z]\+\) .*/\1/p}')" -- "$cur"))
    return
  fi
  case $prev in
    --template)
      local -a from=()
      local i
      for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
          --class | --plugin) from+=("${words[i]}" "${words[i + 1]}") ;;
        esac
      done
      COMPREPLY=($(compgen -W "$("$program" templates "${from[@]}" 2>/dev/null)" -- "$cur"))
      return
      ;;
    --output | --from-map)
      COMPREPLY=($(compgen -f -X '!*.map' -- "$cur") $(compgen -d -- "$cur"))
      return
      ;;
    --plugin)
      COMPREPLY=($(compgen -f -X '!*.xml' -- "$cur") $(compgen -d -- "$cur"))
      return
      ;;
    --tag | --offset | --size | --chunk | --add | --from-tag | --class)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$("$program" "$command" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u)" \
      -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -X '!*.map' -- "$cur") $(compgen -d -- "$cur"))
}

complete -F _quillmark_cli quillmark-cli
