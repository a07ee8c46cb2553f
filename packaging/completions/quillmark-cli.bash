# bash completion of quillmark-cli: its commands, each command's options and
# arguments (asked of the program's own --help, so they never fall behind), .map
# files for MAP and the options that name maps, .json files for RECIPE and
# --record, .xml files for --plugin, the template names of the template file for
# --template and the tags of the map for --tag and --from-tag.
#
# Every word offered comes from a file: a template name from someone's
# plugin.xml, a tag name from a map, a file name. Such a word is data. It is read
# into an array one line at a time, matched against what was typed by a plain
# prefix comparison, and inserted quoted; nothing ever expands it.

# _quillmark_cli_unquote WORD: WORD as the shell will hand it to the program,
# its quotes and backslashes removed and nothing expanded, in `unquoted`; and the
# quote it leaves open at its end (' " $' or nothing) in `open`. Both are the
# caller's variables.
_quillmark_cli_unquote() {
  local word=$1 i c ansi=
  unquoted=
  open=
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    case $open in
      "'")
        if [[ $c == "'" ]]; then open=; else unquoted+=$c; fi
        ;;
      '"')
        if [[ $c == '"' ]]; then
          open=
        elif [[ $c == \\ && ${word:i+1:1} == [\"\\\$\`] ]]; then
          unquoted+=${word:i+1:1}
          ((i++))
        else
          unquoted+=$c
        fi
        ;;
      "\$'")
        if [[ $c == "'" ]]; then
          # printf's %b reads the backslash escapes of $'...' and runs nothing.
          printf -v c '%b' "$ansi"
          unquoted+=$c
          ansi=
          open=
        elif [[ $c == \\ ]]; then
          ansi+=${word:i:2}
          ((i++))
        else
          ansi+=$c
        fi
        ;;
      *)
        case $c in
          \\)
            unquoted+=${word:i+1:1}
            ((i++))
            ;;
          "'" | '"') open=$c ;;
          '$')
            if [[ ${word:i+1:1} == "'" ]]; then
              open="\$'"
              ((i++))
            else
              unquoted+=$c
            fi
            ;;
          *) unquoted+=$c ;;
        esac
        ;;
    esac
  done
  if [[ $open == "\$'" ]]; then
    printf -v c '%b' "$ansi"
    unquoted+=$c
  fi
}

# _quillmark_cli_path WORD: WORD unquoted, with a leading ~/ as the home folder, in
# `unquoted`, for a file name handed to the program.
_quillmark_cli_path() {
  local open
  _quillmark_cli_unquote "$1"
  [[ $unquoted == \~/* ]] && unquoted=$HOME/${unquoted#\~/}
}

# _quillmark_cli_quote OPEN WORD: WORD quoted for the command line, in `quoted`:
# inside the quote OPEN where one was opened (bash inserts a reply there as it
# stands, and closes the quote), else by printf %q.
_quillmark_cli_quote() {
  case $1 in
    "'") quoted=${2//"'"/"'\\''"} ;;
    '"')
      quoted=${2//\\/\\\\}
      quoted=${quoted//'"'/'\"'}
      quoted=${quoted//'$'/'\$'}
      quoted=${quoted//'`'/'\`'}
      ;;
    "\$'")
      quoted=${2//\\/\\\\}
      quoted=${quoted//"'"/"\\'"}
      ;;
    *)
      quoted=''
      [[ -n $2 ]] && printf -v quoted '%q' "$2"
      # bash splits the word being completed at these too: quoted, the next Tab
      # still sees one word.
      if [[ $quoted != "\$'"* ]]; then
        quoted=${quoted//=/'\='}
        quoted=${quoted//:/'\:'}
        quoted=${quoted//@/'\@'}
      fi
      ;;
  esac
}

# _quillmark_cli_words OPEN PREFIX WORD...: offers the words that start with
# PREFIX, quoted.
_quillmark_cli_words() {
  local open=$1 prefix=$2 word common quoted start
  shift 2
  local -a matches=()
  for word; do
    [[ -n $word && $word == "$prefix"* ]] && matches+=("$word")
  done
  for word in "${matches[@]}"; do
    _quillmark_cli_quote "$open" "$word"
    COMPREPLY+=("$quoted")
  done
  ((${#matches[@]} > 1)) || return
  # bash inserts what the quoted words share. Where each goes on with an escaped
  # letter (\$, \*), that is a lone backslash, which would spoil the line: the
  # first word's rest is quoted another way, so that they share no more than the
  # words themselves do.
  common=${matches[0]}
  for word in "${matches[@]}"; do
    while [[ $word != "$common"* ]]; do common=${common%?}; done
  done
  _quillmark_cli_quote "$open" "$common"
  start=$quoted
  for quoted in "${COMPREPLY[@]}"; do
    [[ $quoted == "$start"\\* ]] || return
  done
  word=${matches[0]#"$common"}
  case $open in
    '"') COMPREPLY[0]=$start\"\'${word//"'"/"'\\''"}\'\" ;;
    "\$'")
      _quillmark_cli_quote '"' "$word"
      COMPREPLY[0]=$start\'\"$quoted\"\$\'
      ;;
    *) COMPREPLY[0]=$start\'${word//"'"/"'\\''"}\' ;;
  esac
}

# _quillmark_cli_files PREFIX SUFFIX: offers the folders, and the files whose
# names end in SUFFIX (any file for an empty one), that start with PREFIX, for
# bash to quote as file names.
_quillmark_cli_files() {
  local prefix=$1 suffix=$2 path
  local -a found
  compopt -o filenames 2>/dev/null
  [[ $prefix == \~/* ]] && prefix=$HOME/${prefix#\~/}
  # Only the * is a pattern: the typed part is quoted and matches itself. The shell
  # options change in the subshell alone.
  mapfile -d '' found < <(
    shopt -s nullglob
    shopt -u failglob
    printf '%s\0' "$prefix"*
  )
  for path in "${found[@]}"; do
    [[ -n $path ]] || continue
    if [[ -d $path || $path == *"$suffix" ]]; then COMPREPLY+=("$path"); fi
  done
}

# _quillmark_cli_usage PROGRAM [COMMAND]: reads the --help of the program or of
# COMMAND into the caller's `names` (the options, short ones too), `takes` (an
# option taking a value, mapped to its long name), `arguments` (MAP, RECIPE...)
# and `commands`.
_quillmark_cli_usage() {
  local line section='' names_part names_left item name long
  local -a help items
  mapfile -t help < <("$@" --help 2>/dev/null)
  for line in "${help[@]}"; do
    case $line in
      Commands:) section=commands ;;
      Arguments:) section=arguments ;;
      Options:) section=options ;;
      '') section= ;;
      '  -'*)
        # "  -f, --force   text" or "  --tag <HEX>   text": the names, up to the text.
        names_part=${line#  }
        names_part=${names_part%%  *}
        names_left=$names_part
        items=()
        long=
        while [[ -n $names_left ]]; do
          item=${names_left%%, *}
          name=${item%% *}
          items+=("$name")
          [[ $name == --* ]] && long=$name
          [[ $names_left == *', '* ]] && names_left=${names_left#*, } || names_left=
        done
        names+=("${items[@]}")
        if [[ $names_part == *'<'*'>'* ]]; then
          for name in "${items[@]}"; do takes[$name]=${long:-$name}; done
        fi
        ;;
      '  '[!\ ]*)
        item=${line#  }
        item=${item%% *}
        case $section in
          commands) commands+=("$item") ;;
          arguments) arguments+=("$item") ;;
        esac
        ;;
    esac
  done
}

_quillmark_cli() {
  local -a words=("${COMP_WORDS[@]}") names=() arguments=() commands=() listed=() from=()
  local -A takes=() given=()
  local cword=$COMP_CWORD unquoted open program command
  COMPREPLY=()
  _quillmark_cli_path "${words[0]}"
  program=$unquoted
  _quillmark_cli_unquote "${words[cword]}"
  local cur=$unquoted quote=$open

  if ((cword == 1)); then
    _quillmark_cli_usage "$program"
    _quillmark_cli_words "$quote" "$cur" "${commands[@]}" help "${names[@]}"
    return
  fi
  _quillmark_cli_unquote "${words[1]}"
  command=$unquoted
  if [[ $command == help ]]; then
    if ((cword == 2)); then
      _quillmark_cli_usage "$program"
      _quillmark_cli_words "$quote" "$cur" "${commands[@]}"
    fi
    return
  fi
  _quillmark_cli_usage "$program" "$command"

  # The words of the line, the cursor's aside: each option's value, and the
  # arguments. `value` names the option whose value is under the cursor, `place`
  # the argument. bash splits --output=FILE into --output, = and FILE where = is
  # one of COMP_WORDBREAKS (as it is unless changed); where not, the reply holds
  # the whole word, --output= (`lead`) and the value.
  local i=2 word name value='' place='' options_end='' lead=''
  local -a positional=()
  while ((i < ${#words[@]})); do
    word=${words[i]}
    if ((i == cword)); then
      if [[ -z $options_end && $word == --*=* && -n ${takes[${word%%=*}]+set} ]]; then
        value=${takes[${word%%=*}]}
        lead=${word%%=*}=
        _quillmark_cli_unquote "${word#*=}"
        cur=$unquoted quote=$open
      else
        place=${#positional[@]}
      fi
      ((i++))
      continue
    fi
    if [[ -n $options_end || $word != -?* ]]; then
      _quillmark_cli_path "$word"
      positional+=("$unquoted")
      ((i++))
      continue
    fi
    if [[ $word == -- ]]; then
      options_end=1
      ((i++))
      continue
    fi
    name=${word%%=*}
    if [[ -z ${takes[$name]+set} ]]; then
      ((i++))
      continue
    fi
    name=${takes[$name]}
    if [[ $word == *=* ]]; then
      _quillmark_cli_path "${word#*=}"
      given[$name]=$unquoted
      ((i++))
      continue
    fi
    ((i++))
    if [[ ${words[i]-} == = ]]; then
      if ((i == cword)); then
        value=$name cur='' quote=''
        ((i++))
        continue
      fi
      ((i++))
    fi
    if ((i == cword)); then
      value=$name
    elif ((i < ${#words[@]})); then
      _quillmark_cli_path "${words[i]}"
      given[$name]=$unquoted
    fi
    ((i++))
  done

  [[ -n $value$place ]] || place=${#positional[@]}
  if [[ -n $value ]]; then
    case $value in
      --template)
        [[ -v given[--class] ]] && from+=(--class "${given[--class]}")
        [[ -v given[--plugin] ]] && from+=(--plugin "${given[--plugin]}")
        mapfile -t listed < <("$program" templates "${from[@]}" 2>/dev/null)
        _quillmark_cli_words "$quote" "$cur" "${listed[@]}"
        ;;
      --tag | --from-tag)
        local map=${positional[0]-}
        [[ $value == --from-tag && -v given[--from-map] ]] && map=${given[--from-map]}
        [[ -v given[--class] ]] && from+=(--class "${given[--class]}")
        if [[ -n $map ]]; then
          mapfile -t listed < <("$program" tags "$map" "${from[@]}" 2>/dev/null)
          _quillmark_cli_words "$quote" "$cur" "${listed[@]}"
        fi
        ;;
      --output | --from-map) _quillmark_cli_files "$cur" .map ;;
      --record) _quillmark_cli_files "$cur" .json ;;
      --plugin) _quillmark_cli_files "$cur" .xml ;;
    esac
    [[ -n $lead ]] && COMPREPLY=("${COMPREPLY[@]/#/"$lead"}")
    return
  fi
  # After a redirection, any file.
  if [[ ${words[cword - 1]} == *[\<\>] ]]; then
    _quillmark_cli_files "$cur" ""
    return
  fi
  if [[ -z $options_end && $cur == -* ]]; then
    _quillmark_cli_words "$quote" "$cur" "${names[@]}"
    return
  fi
  case ${arguments[place]-} in
    MAP) _quillmark_cli_files "$cur" .map ;;
    RECIPE) _quillmark_cli_files "$cur" .json ;;
    '') [[ -z $options_end ]] && _quillmark_cli_words "$quote" "$cur" "${names[@]}" ;;
    [a-z]*) _quillmark_cli_words "$quote" "$cur" "${arguments[place]}" ;;  # the command's own word: recipe show
  esac
}

complete -F _quillmark_cli quillmark-cli
