# bash completion for fwcheck, markarc, libsurvey and fwseal.
#
# The options come from the program's own --help, read once per shell, so
# that the completion offers exactly what the installed program takes. The
# operands, the --format values, the example --max-memory sizes and the
# load-file formats of --input-format and --output-format are each tool's
# own. The script needs nothing but bash: the bash-completion package loads
# it by the program's name from its completions folder, and a user without
# it may source it.

# The options that `program --help` lists go into the array named `offered`
# ("--revision=" for a long one that takes a value, "--" for the end of the
# options), and those that take a value into the array named `valued`.
# Each program's help, by the name it was run by; global, since bash-completion
# sources this script inside a function.
declare -gA _fwtools_help=()

_fwtools_options() {
  local program=$1 line word
  local -n _fwtools_offered=$2 _fwtools_valued=$3
  _fwtools_offered=()
  _fwtools_valued=()
  [[ -v _fwtools_help[$program] ]] || _fwtools_help[$program]=$("$program" --help 2>/dev/null)
  while IFS= read -r line; do
    # An option line: blanks, then "-x, --long=VALUE", "-x" or "--long".
    [[ $line =~ ^\ \ +(-[^-\ ,=])?(,\ )?(--[A-Za-z0-9-]*)?(=[^ ]*)? ]] || continue
    for word in "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}"; do
      [[ -n $word ]] || continue
      if [[ -n ${BASH_REMATCH[4]} ]]; then
        _fwtools_valued+=("$word")
        [[ $word == --* ]] && word+="="
      fi
      _fwtools_offered+=("$word")
    done
  done <<<"${_fwtools_help[$program]}"
}

# Whether `word` is an option that takes the next word as its value; the
# rest of the arguments are the options that take one.
_fwtools_takes_value() {
  local word=$1 option
  shift
  [[ $word =~ ^(--[A-Za-z0-9-]+|-[A-Za-z0-9]+)$ ]] || return 1
  for option; do
    if [[ $word == --* ]]; then
      [[ $word == "$option" ]] && return 0
    elif [[ $option != --* && ${word: -1} == "${option:1:1}" ]]; then
      # The last of a bundle of short options: -yr takes a value as -r does.
      return 0
    fi
  done
  return 1
}

_fwtools_formats() {
  case $1 in
    fwcheck) echo "text json" ;;
    libsurvey) echo "table json csv markdown cyclonedx spdx spdx3" ;;
  esac
}

# The operand at `index` (from 0) of `program`, whose earlier operands are
# the rest of the arguments: "files", "folders", "none" or a list of words.
_fwtools_operand() {
  local program=$1 index=$2
  shift 2
  case $program in
    fwcheck)
      case $index in
        0) echo "crc sum" ;;
        1) echo files ;;
        *) echo none ;;
      esac ;;
    markarc) [[ $index == 0 ]] && echo folders || echo none ;;
    libsurvey) echo files ;;
    fwseal)
      case $index:${1-} in
        0:*) echo "crc sum pack" ;;
        1:pack) echo "whole partial" ;;
        1:* | 2:pack | 3:pack) echo files ;;
        *) echo none ;;
      esac ;;
  esac
}

_fwtools_reply() {
  local kind=$1 cur=$2
  case $kind in
    none) COMPREPLY=() ;;
    files)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    folders)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    *) mapfile -t COMPREPLY < <(compgen -W "$kind" -- "$cur") ;;
  esac
}

_fwtools() {
  local program=${1##*/} cword=$COMP_CWORD
  local cur=${COMP_WORDS[cword]} prev=${COMP_WORDS[cword - 1]}
  local -a offered=() valued=() operands=()
  COMPREPLY=()
  _fwtools_options "$1" offered valued

  # bash splits "--format=js" into "--format", "=" and "js".
  local valueOf=
  if [[ $cur == "=" ]]; then
    valueOf=$prev
    cur=
  elif [[ $prev == "=" ]] && ((cword >= 2)); then
    valueOf=${COMP_WORDS[cword - 2]}
  elif _fwtools_takes_value "$prev" "${valued[@]}"; then
    valueOf=$prev
  fi
  if [[ -n $valueOf ]]; then
    case $valueOf in
      --format) _fwtools_reply "$(_fwtools_formats "$program")" "$cur" ;;
      --input-format) _fwtools_reply "binary elf ihex srec" "$cur" ;;
      --output-format) _fwtools_reply "binary ihex srec" "$cur" ;;
      -o | --output | --components) _fwtools_reply files "$cur" ;;
      # A few budgets, as examples of the sizes it takes.
      --max-memory) _fwtools_reply "64M 128M 256M 512M 1G 2G" "$cur" ;;
      *) _fwtools_reply none "$cur" ;;
    esac
    return 0
  fi

  # The operands before the word completed, past the options and their values.
  # fwcheck reads its options before the method only: its first operand ends them.
  local i=1 word optionsEnded=
  while ((i < cword)); do
    word=${COMP_WORDS[i]}
    if [[ -z $optionsEnded && $word == -?* ]]; then
      [[ $word == -- ]] && optionsEnded=1
      if [[ ${COMP_WORDS[i + 1]} == "=" ]]; then
        ((i += 2))
      elif _fwtools_takes_value "$word" "${valued[@]}"; then
        ((i += 1))
      fi
    else
      operands+=("$word")
      [[ $program == fwcheck ]] && optionsEnded=1
    fi
    ((i += 1))
  done

  if [[ -z $optionsEnded && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  _fwtools_reply "$(_fwtools_operand "$program" "${#operands[@]}" "${operands[@]}")" "$cur"
}

complete -F _fwtools fwcheck markarc libsurvey fwseal
