# bash completion for tavro-rag
#
# Installed as share/bash-completion/completions/tavro-rag, where
# bash-completion loads it on the first <Tab> after "tavro-rag"; it can also be
# sourced by hand. It needs nothing from bash-completion itself.
#
# Offers the flags anywhere, "ingest" as the first word, and file names after
# "ingest". An ingest takes neither --vertex nor -n, so those are not offered
# there; the query of a search is free text, so nothing is offered for it.

# Prints "ingest", "search" or nothing: what the words before the one being
# completed make of the command line. Flags may stand anywhere and -n/--limit
# consume the word after them, so the first other word decides.
_tavro_rag_mode() {
  local i word skip=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((skip)); then
      skip=0
      continue
    fi
    case $word in
      -n | --limit) skip=1 ;;
      -?*) ;;
      ingest)
        echo ingest
        return
        ;;
      *)
        echo search
        return
        ;;
    esac
  done
}

_tavro_rag() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The number after -n/--limit is the user's to type.
  case $prev in
    -n | --limit) return 0 ;;
  esac

  local mode flags
  mode=$(_tavro_rag_mode)
  if [[ $mode == ingest ]]; then
    flags='-r --recursive --prune --dry-run --joplin --surreal --local --json --words --phrase --describe -h --help -V --version'
  else
    flags='--joplin --surreal --vertex --local -n --limit --json --words --phrase --describe -h --help -V --version'
    # --mcp stands alone: offered only as the first word.
    ((COMP_CWORD == 1)) && flags+=' --mcp'
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
  elif [[ $mode == ingest ]]; then
    # compopt only works inside a real completion; sourcing the file in a
    # test and calling the function directly must not fail on it.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif [[ -z $mode ]]; then
    if [[ -z $cur ]]; then
      mapfile -t COMPREPLY < <(compgen -W "ingest $flags" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W ingest -- "$cur")
    fi
  elif [[ -z $cur ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
  fi
  return 0
}

complete -F _tavro_rag tavro-rag
