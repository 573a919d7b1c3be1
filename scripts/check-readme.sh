#!/usr/bin/env bash
# Checks that every example in README.md is what the tool prints with the
# demo data. An example is an indented line "    $ tavro-rag ARGS" and the
# indented lines right below it, its output (standard output and standard
# error, as a terminal shows them). The check starts its own peers on free
# loopback ports, ingests the samples from the demo's fixed place as
# scripts/demo.sh does, runs each example in turn and compares byte for byte,
# once with the SurrealDB 3.x engine and once with the 2.x one.
# The peers are stopped at the end, also when the check fails or is
# interrupted.
#
#   bash scripts/check-readme.sh build/release
set -euo pipefail
me=check-readme
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/demo.sh"

(($# == 1)) || { echo "usage: bash scripts/check-readme.sh BUILD_DIR   (a build tree with tavro-rag built)" >&2; exit 2; }
tool=$(cd "$1" && pwd)/tavro-rag
[[ -x $tool ]] || { echo "$me: no $tool; build it first, e.g. cmake --build --preset release" >&2; exit 2; }

state=$(mktemp -d "${TMPDIR:-/tmp}/tavro-check-readme.XXXXXX")
# The samples' fixed place is the demo's: when there was no demo folder, the
# one made here goes again, unless a demo run has started meanwhile.
made_home=0
[[ -e $DEMO_HOME ]] || made_home=1
clean_up() {
  bash "$root/tests/peers/peers.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
  if ((made_home)) && [[ -z $(ls -A "$DEMO_HOME" 2>/dev/null | grep -vx samples) ]]; then rm -rf "$DEMO_HOME"; fi
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
die() {
  echo "$me: FAILED: $1" >&2
  [[ -n ${2:-} && -s $2 ]] && tail -n 30 "$2" >&2
  exit 1
}

bash "$root/tests/peers/peers.sh" start "$state" >"$state/peers.log" 2>&1 || die "starting the peers" "$state/peers.log"
demo_copy_samples "$root"
demo_env "$state"
"$tool" ingest "$DEMO_SAMPLES"/* >"$state/ingest.log" 2>&1 || die "ingesting the samples" "$state/ingest.log"
demo_wait_indexed "$tool" || die "Joplin did not index the samples"

# An example runs in an empty folder, with its words split and globbed as a
# shell would; anything beyond quoting and globbing is refused.
examples=0
failures=0
check() {
  local command=$1 expected=$2 rc=0
  local -a args
  examples=$((examples + 1))
  if [[ $command =~ [\$\`\;\|\&\<\>\(\)\\] ]]; then
    echo "$me: README.md example '$command' needs a shell feature this check does not run" >&2
    failures=$((failures + 1))
    return
  fi
  eval "args=($command)"
  mkdir -p "$state/cwd"
  (cd "$state/cwd" && "$tool" "${args[@]}") >"$state/got" 2>&1 || rc=$?
  printf '%s' "$expected" >"$state/want"
  if [[ $rc != 0 ]] || ! cmp -s "$state/want" "$state/got"; then
    echo "$me: README.md example 'tavro-rag $command' (exit $rc) differs from the demo data on SurrealDB $major.x:" >&2
    diff -u --label README.md --label "tavro-rag output" "$state/want" "$state/got" >&2 || true
    failures=$((failures + 1))
  fi
}

# Every example, in README.md order, against the SurrealDB engine of $1.
run_examples() {
major=$1
local command= expected= in_example=0 line
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == '    $ tavro-rag '* ]]; then
    ((in_example)) && check "$command" "$expected"
    command=${line#'    $ tavro-rag '}
    expected=
    in_example=1
  elif ((in_example)) && [[ $line == '    '* ]]; then
    expected+=${line#'    '}$'\n'
  else
    ((in_example)) && check "$command" "$expected"
    in_example=0
  fi
done <"$root/README.md"
((in_example)) && check "$command" "$expected"
return 0
}

# A 3.x user (the demo's engine) and a 2.x user see the very same bytes.
run_examples 3
SURREAL_URL=$(cat "$state/surreal2.url")
"$tool" ingest "$DEMO_SAMPLES"/* >"$state/ingest2.log" 2>&1 || die "ingesting the samples into SurrealDB 2.x" "$state/ingest2.log"
run_examples 2

((examples > 0)) || die "no example (an indented line starting with '\$ tavro-rag ') found in README.md"
((failures == 0)) || die "$failures of $examples README.md examples differ from the demo data"
echo "$me: ok: the $((examples / 2)) examples in README.md are what the tool prints with the demo data, on SurrealDB 3.x and 2.x"
