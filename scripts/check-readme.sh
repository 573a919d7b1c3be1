#!/usr/bin/env bash
# Checks README.md against the tool: what it shows is what the tool prints,
# and what it offers to copy runs.
#
# - Every example is what the tool prints with the demo data. An example is
#   an indented line "    $ tavro-rag ARGS" and the indented lines right
#   below it, its output (standard output and standard error, as a terminal
#   shows them). The check starts its own peers on free loopback ports,
#   ingests the samples from the demo's fixed place as scripts/demo.sh does,
#   runs each example in turn and compares byte for byte, once with the
#   SurrealDB 3.x engine and once with the 2.x one.
# - The "Quick start" block runs in a folder of its own whose notes/ holds
#   copies of the Markdown samples, against the 3.x peer in a namespace and
#   database of its own and the Joplin peer, after the examples (its notes
#   would otherwise be hits there). `export JOPLIN_TOKEN=...` stands for the
#   user's token: the check's own is in its environment. Each command must
#   exit 0 without a warning, an ingest must report, and a search must find
#   something (Joplin indexes new notes and SurrealDB builds its words
#   indexes a moment later, so a search is tried again for a while).
# - The words mode's SurrealQL statements run as given on the 3.x peer and,
#   with FULLTEXT spelt SEARCH as the README says, on the 2.x peer.
# - The literal commands of the synopsis (`tavro-rag --describe`, each side
#   of `-h | --help`, ...) exit 0; the lines with placeholders are templates.
# - The MCP client configurations parse (JSON, the "env" fragment inside an
#   object, Codex's TOML) and start `tavro-rag --mcp`; the `claude mcp add`
#   line is only read (see below) for the server command after its `--`.
# - The inspector command (the README's one `npx ...` command) runs word for
#   word from an empty folder, with the built tavro-rag first on PATH and the
#   inspector that tests/mcp/install.sh installed: npx takes a package from
#   the nearest folder above the working one that holds node_modules, so the
#   empty folder sits in one whose node_modules links to tests/mcp's. npm
#   runs offline with an empty cache of its own, in a network namespace with
#   no route out where one can be made; the tools it lists must include
#   search, fetch and ingest. Node older than 20 cannot run the inspector
#   (Debian 12's Node 18 lacks CustomEvent): there the check says it skipped
#   it.
#
# Not run here, and why (the check fails on an indented block it neither runs
# nor finds among these, so that a new one is looked at):
# - `bash scripts/demo.sh`, `bash scripts/demo.sh stop`: the demo installs and
#   builds, and its pair lives in the fixed /var/tmp/tavro-rag-demo on the
#   fixed ports 9473 and 41184 when free, which a user's own demo or
#   SurrealDB may hold; `stop` removes that folder. The check uses the
#   demo's own pieces instead (scripts/lib/demo.sh: the samples' place and
#   the environment the demo's closing block sets).
# - `bash scripts/test.sh`: the test run itself, which runs this check.
# - `apt-get install build-essential ...`: changes the machine and needs
#   Debian's archive; scripts/setup.sh installs these packages for the test
#   run, and the check asks dpkg that each one it names is installed.
# - `cmake --preset install && cmake --build --preset install`, `cpack -G
#   DEB`, `apt-get install ./build/install/...deb`: a second whole build and
#   an install into the system; the test run builds the package from the
#   release tree and checks it unpacked (scripts/check-package.sh).
# - `curl ... https://install.surrealdb.com | sh`, `surreal start ...`:
#   downloads a binary from outside the package registries, and the server
#   binds the fixed port 9473 with its data in /var/lib/surrealdb; the test
#   peers are SurrealDB's 3.x and 2.x engines behind the same HTTP /sql.
# - The Vertex AI block (`gcloud auth login`, the exports, `tavro-rag ...
#   --vertex`): needs gcloud, a Google Cloud project and the network; the
#   test run covers Vertex against a local stand-in (tests/peers/vertex).
# - `claude mcp add ...`: needs Claude Code, which nothing here installs.
# - `bash bench/run.sh`: a benchmark taking minutes, not a check.
# - Commands quoted inline in the prose (`cmake --install ...`, `apt-get
#   remove tavro-rag`, `gcloud ...`, `bash scripts/check-package.sh ...`,
#   `bash scripts/fuzz.sh`) are not run either; the test run runs the last
#   two.
#
# The peers are stopped at the end, also when the check fails or is
# interrupted.
#
#   bash scripts/check-readme.sh build/release
set -euo pipefail
me=check-readme
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/demo.sh"
readme=$root/README.md

(($# == 1)) || { echo "usage: bash scripts/check-readme.sh BUILD_DIR   (a build tree with tavro-rag built)" >&2; exit 2; }
build=$(cd "$1" && pwd)
tool=$build/tavro-rag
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

# Whether a README command needs more of a shell than word splitting,
# quoting and globbing, which is all this check runs.
needs_shell() {
  [[ $1 =~ [\$\`\;\|\&\<\>\(\)\\] ]]
}

# README.md's indented blocks (four spaces or more, the four taken off), each
# with the "## " section it is in.
blocks=()
block_sections=()
section=
text=
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == '    '* ]]; then
    text+=${line#'    '}$'\n'
    continue
  fi
  if [[ -n $text ]]; then
    blocks+=("$text")
    block_sections+=("$section")
    text=
  fi
  [[ $line == '## '* ]] && section=${line#'## '}
done <"$readme"
if [[ -n $text ]]; then
  blocks+=("$text")
  block_sections+=("$section")
fi

# Each block is sorted to what runs it; the ones run against the peers wait
# until they are up.
quick_start=()
synopsis=()
statements=()
configs=0
apt_names=0
for i in "${!blocks[@]}"; do
  block=${blocks[i]}
  first=${block%%$'\n'*}
  first=${first#"${first%%[! ]*}"}
  case $first in
    '$ tavro-rag '*) ;; # an example, checked byte for byte below
    'tavro-rag "query"'*) synopsis+=("$block") ;;
    'DEFINE '*) statements+=("$block") ;;
    '{'* | '"env":'* | '[mcp_servers.'*)
      if ! python3 - "$block" 2>"$state/config.err" <<'EOF'
import json, sys

def check(text):
    if text.startswith("[mcp_servers."):
        import tomllib
        entry = tomllib.loads(text)["mcp_servers"]["tavro-rag"]
    elif text.startswith('"env":'):
        entry = {"command": "tavro-rag", "args": ["--mcp"], **json.loads("{" + text + "}")}
    else:
        doc = json.loads(text)
        servers = doc.get("mcpServers") or doc["servers"]
        entry = servers["tavro-rag"]
        if "servers" in doc:
            assert entry["type"] == "stdio", "VS Code wants a type"
    assert entry["command"] == "tavro-rag", entry["command"]
    assert entry["args"] == ["--mcp"], entry["args"]
    env = entry.get("env", {})
    assert isinstance(env, dict) and all(isinstance(v, str) for v in env.values()), env

try:
    check(sys.argv[1])
except Exception as error:
    print(f"{type(error).__name__}: {error}", file=sys.stderr)
    sys.exit(1)
EOF
      then
        die "README.md client configuration starting '$first' does not parse as one that starts tavro-rag --mcp" "$state/config.err"
      fi
      configs=$((configs + 1))
      ;;
    'claude mcp add '*)
      needs_shell "$first" && die "README.md line '$first' needs a shell feature this check does not read"
      words=()
      eval "words=($first)"
      server=()
      for ((w = 0; w < ${#words[@]}; w++)); do
        [[ ${words[w]} == -- ]] && server=("${words[@]:w+1}")
      done
      [[ ${server[*]-} == 'tavro-rag --mcp' ]] || die "README.md line '$first' does not start tavro-rag --mcp"
      configs=$((configs + 1))
      ;;
    'apt-get install '*)
      # The package names of its first command (up to a line not continued
      # by a backslash) are real ones: the test run's set-up installed them.
      install=
      while IFS= read -r line; do
        install+=" ${line%\\}"
        [[ $line == *\\ ]] || break
      done <<<"$block"
      if command -v dpkg-query >/dev/null; then
        for name in $install; do
          [[ $name == apt-get || $name == install || $name == -* ]] && continue
          [[ $(dpkg-query -W -f '${db:Status-Status}' "$name" 2>/dev/null) == installed ]] ||
            die "README.md installs '$name', which is not installed here (scripts/setup.sh should have)"
          apt_names=$((apt_names + 1))
        done
      fi
      ;;
    'bash scripts/demo.sh'* | 'bash scripts/test.sh'* | 'curl --proto '* | 'gcloud auth login'* | 'bash bench/run.sh'*) ;;
    *)
      if [[ ${block_sections[i]} == 'Quick start' ]]; then
        quick_start+=("$block")
      else
        die "README.md block starting '$first' (section '${block_sections[i]}') is neither run by this check nor named in its header as one it cannot run"
      fi
      ;;
  esac
done
((configs > 0)) || die "no MCP client configuration found in README.md"
((${#quick_start[@]} > 0)) || die "no block in README.md's Quick start"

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
  if needs_shell "$command"; then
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
done <"$readme"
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

# The words mode's statements, as the README gives them, into a database of
# their own: every statement's status must be OK.
run_statements() {
  local url=$1 text=$2 what=$3
  curl -sS --noproxy '*' -X POST -H 'Accept: application/json' -H 'surreal-ns: readme_statements' \
    -H 'surreal-db: readme_statements' --data-binary "$text" "$url/sql" >"$state/statements.json" 2>&1 ||
    die "README.md's SurrealQL statements: no answer from the $what peer" "$state/statements.json"
  python3 -c '
import json, sys
answer = json.load(open(sys.argv[1]))
sys.exit(not (isinstance(answer, list) and answer and all(r.get("status") == "OK" for r in answer)))' \
    "$state/statements.json" || die "README.md's SurrealQL statements fail on $what" "$state/statements.json"
}
for block in "${statements[@]}"; do
  run_statements "$(cat "$state/surreal.url")" "$block" "SurrealDB 3.x"
  run_statements "$(cat "$state/surreal2.url")" "${block//FULLTEXT/SEARCH}" "SurrealDB 2.x (FULLTEXT spelt SEARCH)"
done
((${#statements[@]} == 0)) || echo "$me: ok: README.md's SurrealQL statements run on SurrealDB 3.x and 2.x"

# The Quick start's commands, in order, in a folder whose notes/ holds copies
# of the Markdown samples.
quick=$state/quick-start
mkdir -p "$quick/notes"
cp "$root"/docs/samples/*.md "$quick/notes/"
: >"$state/quick.ran"
run_quick_start() (
  export SURREAL_URL SURREAL_NS=readme_quick_start SURREAL_DB=readme_quick_start
  SURREAL_URL=$(cat "$state/surreal.url")
  cd "$quick"
  local line command rc json deadline verdict name
  local -a args
  while IFS= read -r line; do
    command=$(sed -E 's/[[:space:]]+#.*//' <<<"$line")
    [[ -z $command ]] && continue
    if [[ $command =~ ^export\ ([A-Z_]+)=\.\.\.$ ]]; then
      name=${BASH_REMATCH[1]}
      [[ -n ${!name:-} ]] || die "README.md's Quick start sets $name, which this check's environment lacks"
      continue
    fi
    [[ $command == 'tavro-rag '* ]] || die "README.md's Quick start line '$command' is not one this check knows how to run"
    needs_shell "$command" && die "README.md's Quick start line '$command' needs a shell feature this check does not run"
    eval "args=(${command#tavro-rag })"
    json=0
    [[ " ${args[*]} " == *' --json '* ]] && json=1
    deadline=$((SECONDS + 20))
    while true; do
      rc=0
      "$tool" "${args[@]}" >"$state/quick.out" 2>"$state/quick.err" </dev/null || rc=$?
      ((rc == 0)) || die "README.md's Quick start '$command' exits $rc" "$state/quick.err"
      ! grep -q '^warn\[' "$state/quick.err" || die "README.md's Quick start '$command' warns" "$state/quick.err"
      # 0: something found, 3: nothing yet; anything else is wrong.
      verdict=3
      if ((json)); then
        verdict=0
        python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
sys.exit(4 if doc["warnings"] else 0 if doc.get("results", doc.get("documents")) else 3)' "$state/quick.out" ||
          verdict=$?
        ((verdict == 0 || verdict == 3)) || die "README.md's Quick start '$command' gives no JSON document without warnings" "$state/quick.out"
      elif [[ -s $state/quick.out ]]; then
        verdict=0
      fi
      ((verdict == 0)) && break
      # Nothing found yet: Joplin indexes new notes, SurrealDB builds a words
      # index, a moment after the ingest.
      ((SECONDS < deadline)) || die "README.md's Quick start '$command' gives nothing for copies of the samples" "$state/quick.err"
      sleep 0.1
    done
    echo "$command" >>"$state/quick.ran"
  done <<<"$1"
)
for block in "${quick_start[@]}"; do run_quick_start "$block"; done
quick_commands=$(wc -l <"$state/quick.ran")
echo "$me: ok: the $quick_commands commands of README.md's Quick start run against the peers"

# The synopsis: lines without a placeholder run, each side of an "a | b".
synopsis_runs=0
for block in "${synopsis[@]}"; do
  while IFS= read -r line; do
    [[ $line == 'tavro-rag '* && $line != *[\"\[\<]* ]] || continue
    line=${line#tavro-rag }
    IFS='|' read -r -a sides <<<"$line"
    for side in "${sides[@]}"; do
      read -r -a args <<<"$side"
      rc=0
      "$tool" "${args[@]}" >"$state/synopsis.out" 2>&1 </dev/null || rc=$?
      ((rc == 0)) || die "README.md's synopsis 'tavro-rag ${args[*]}' exits $rc" "$state/synopsis.out"
      synopsis_runs=$((synopsis_runs + 1))
    done
  done <<<"$block"
done
echo "$me: ok: README.md's $synopsis_runs literal synopsis commands exit 0; its $configs MCP client configurations start tavro-rag --mcp"
((apt_names == 0)) || echo "$me: ok: the $apt_names Debian packages README.md installs are installed here"

# The inspector command, word for word from README.md (its one `npx ...`).
mapfile -t npx_commands < <(grep -o '`npx [^`]*`' "$readme" | tr -d '`')
((${#npx_commands[@]} == 1)) || die "README.md holds ${#npx_commands[@]} \`npx ...\` commands, not the one inspector command"
inspector=${npx_commands[0]}
needs_shell "$inspector" && die "README.md's '$inspector' needs a shell feature this check does not run"
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)); then
  echo "$me: skipped README.md's '$inspector': the node here ($(node --version 2>/dev/null || echo none)) is older than 20, the oldest that runs it"
else
  [[ -d $root/tests/mcp/node_modules/@modelcontextprotocol/inspector ]] ||
    die "no inspector in tests/mcp/node_modules: run bash tests/mcp/install.sh"
  user=$state/inspector
  mkdir -p "$user/empty" "$user/home"
  ln -s "$root/tests/mcp/node_modules" "$user/node_modules"
  eval "args=($inspector)"
  offline=()
  if ((EUID == 0)); then
    offline=(unshare -n)
  elif unshare -rn true 2>/dev/null; then
    offline=(unshare -rn)
  fi
  rc=0
  (cd "$user/empty" && env PATH="$build:$PATH" HOME="$user/home" npm_config_cache="$user/home/.npm" \
      npm_config_offline=true npm_config_update_notifier=false \
      timeout 120 "${offline[@]}" "${args[@]}") >"$state/inspector.out" 2>"$state/inspector.err" </dev/null || rc=$?
  ((rc == 0)) || die "README.md's '$inspector' exits $rc" "$state/inspector.err"
  python3 -c '
import json, sys
names = {tool["name"] for tool in json.load(open(sys.argv[1]))["tools"]}
sys.exit(not {"search", "fetch", "ingest"} <= names)' "$state/inspector.out" ||
    die "README.md's '$inspector' does not list search, fetch and ingest" "$state/inspector.out"
  echo "$me: ok: README.md's '$inspector' lists search, fetch and ingest"
fi
