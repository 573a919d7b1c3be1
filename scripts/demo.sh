#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds tavro-rag,
# stores the sample notes in a throw-away local index and asks it a question
# in plain words (no server needed for that), then brings up a local demo
# pair (a SurrealDB engine and a Joplin Data API, with data that lives only
# as long as they run), ingests the sample notes there and searches them.
# One line per step; the output of the tools it drives is kept in a log and
# shown only when a step fails.
#
#   bash scripts/demo.sh          run the demo (reusing a demo pair that runs)
#   bash scripts/demo.sh stop     stop the demo pair and remove its folder
#
# Everything lives in /var/tmp/tavro-rag-demo (see scripts/lib/demo.sh), the
# local index too, so your own one (~/.local/share/tavro-rag) is never
# touched. It never touches a service you already run either: a taken default
# port (9473, 41184) gives the demo peer a free port instead, and the tool is
# pointed at it through the environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/demo.sh

tool=$root/build/release/tavro-rag
# The demo's own local index, made afresh by every run.
local_index=$DEMO_HOME/local/index.sqlite
stop_command="bash $(printf '%q' "$root/scripts/demo.sh") stop"

# A reader that went away (`| head`) ends the run through the PIPE trap
# below; bash's own "write error" lines about it would only be noise.
echo() { builtin echo "$@" 2>/dev/null; }
printf() { builtin printf "$@" 2>/dev/null; }

# Messages about the demo itself go to standard error; when that is gone too
# (`... 2>&1 | head`), to the terminal if there is one.
tell() {
  { printf '%s\n' "$*" >&3; } 3>&2 || { printf '%s\n' "$*" >/dev/tty; } 2>/dev/null || true
}
die() {
  tell "demo: $*"
  exit 1
}

describe_pair() {
  echo "SurrealDB at $(cat "$DEMO_PAIR/surreal.url") (pid $(cat "$DEMO_PAIR/surreal.pid")), Joplin Data API at $(cat "$DEMO_PAIR/joplin.url") (pid $(cat "$DEMO_PAIR/joplin.pid"))"
}

stop_pair() {
  bash tests/peers/joplin/stop.sh "$DEMO_PAIR" >/dev/null 2>&1 || true
  bash tests/peers/surreal/stop.sh "$DEMO_PAIR" >/dev/null 2>&1 || true
}

if (($# == 1)) && [[ $1 == stop ]]; then
  if [[ ! -d $DEMO_HOME ]]; then
    echo "demo: no demo pair is running; nothing to remove"
    exit 0
  fi
  was=
  if demo_peer_running surreal "$DEMO_PAIR" || demo_peer_running joplin "$DEMO_PAIR"; then
    was=$(describe_pair 2>/dev/null || echo "the demo pair")
  fi
  stop_pair
  if demo_peer_running surreal "$DEMO_PAIR" || demo_peer_running joplin "$DEMO_PAIR"; then
    die "the demo pair did not stop; its pids are in $DEMO_PAIR"
  fi
  rm -rf "$DEMO_HOME"
  if [[ -n $was ]]; then
    echo "demo: stopped $was and removed $DEMO_HOME"
  else
    echo "demo: no demo pair was running; removed $DEMO_HOME"
  fi
  exit 0
elif (($# > 0)); then
  echo "usage: bash scripts/demo.sh [stop]" >&2
  exit 2
fi

# --- ending ------------------------------------------------------------------
# However the run ends before its last line (a failed step, Ctrl-C, a closed
# pipe such as `| head`), a pair that is up keeps running and the user is
# told how to stop it; a pair that was only being started is stopped, so that
# nothing runs and no pid file is left behind.
pair=none  # none, starting or up
starter=
finished=0
on_exit() {
  local rc=$?
  set +e
  trap '' PIPE INT TERM HUP
  ((finished)) && return
  # After a ^C the cursor stands behind it, mid-line.
  ((rc == 130)) && tell ""
  [[ -n $starter ]] && wait "$starter" 2>/dev/null
  if [[ $pair == starting ]]; then
    stop_pair
    tell "demo: stopped early; the demo pair was stopped again (nothing of the demo runs)"
  elif demo_peer_running surreal "$DEMO_PAIR" || demo_peer_running joplin "$DEMO_PAIR"; then
    # Up in this run, or left by an earlier one.
    tell "demo: stopped early; the demo pair keeps running ($(describe_pair 2>/dev/null))."
    tell "demo: stop it with: $stop_command"
  else
    stop_pair  # stale pid files
    tell "demo: stopped early; nothing of the demo runs"
  fi
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE

mkdir -p "$DEMO_HOME/logs" 2>/dev/null && [[ -w $DEMO_HOME ]] ||
  die "cannot write to $DEMO_HOME (is it another user's demo?)"
# One demo run at a time.
exec 9>"$DEMO_HOME/.lock"
flock -n 9 || die "another demo run is using $DEMO_HOME; wait for it to end"

# --- steps -------------------------------------------------------------------
# Runs one step with its output in a log: "demo: TITLE ... ok", or the end of
# the log and a failure.
step() {
  local title=$1 log=$DEMO_HOME/logs/$2
  shift 2
  printf 'demo: %s ... ' "$title"
  if "$@" >"$log" 2>&1; then
    echo ok
  else
    echo failed
    tell "--- last lines of $log:"
    tail -n 30 "$log" >&2 || true
    exit 1
  fi
}

step "installing what is missing (Debian packages, the peers' npm modules)" setup.log bash scripts/setup.sh
step "configuring the release build in build/release" configure.log cmake --preset release

# The build shows ninja's [done/total] count in place on a terminal.
build_log=$DEMO_HOME/logs/build.log
printf 'demo: building tavro-rag ... '
interactive=0
[[ -t 1 ]] && interactive=1
show_build() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$build_log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      # Only compiling or linking counts as work: ninja re-checks the source
      # globs every time.
      [[ $line == *" Building "* || $line == *" Linking "* ]] && echo "${BASH_REMATCH[2]}" >"$build_log.steps"
      if ((interactive)); then printf '\r\033[Kdemo: building tavro-rag ... [%s/%s]' "${BASH_REMATCH[@]:1}"; fi
    fi
  done
  if ((interactive)); then printf '\r\033[Kdemo: building tavro-rag ... '; fi
}
: >"$build_log"
rm -f "$build_log.steps"
if ! cmake --build --preset release --target tavro-rag 2>&1 | show_build; then
  echo failed
  tell "--- last lines of $build_log:"
  tail -n 30 "$build_log" >&2 || true
  exit 1
fi
if [[ -f $build_log.steps ]]; then echo "ok ($(cat "$build_log.steps") steps)"; else echo "ok (up to date)"; fi

run() {
  local shown=$1
  shift
  echo
  echo "\$ tavro-rag $shown"
  "$tool" "$@"
}

demo_copy_samples "$root"
echo "demo: the sample notes are in $DEMO_SAMPLES"

# --- the local index: nothing to start ---------------------------------------
# One SQLite file, here in the demo's folder rather than the user's default
# place. A run killed before it ended may have left the old file's WAL and
# lock files beside it: they go with it.
rm -f "$local_index" "$local_index-wal" "$local_index-shm"
export TAVRO_RAG_INDEX=$local_index
echo "demo: first without any server, in a throw-away local index: $local_index"
run "ingest --local -r $DEMO_SAMPLES" ingest --local -r "$DEMO_SAMPLES"
run '"how are backups tested" --local --words' "how are backups tested" --local --words
echo

# --- the demo pair -----------------------------------------------------------
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Starts one peer in a session of its own, so that a Ctrl-C meant for the
# demo does not reach it.
start_peer() {
  local name=$1 port=$2 log=$DEMO_HOME/logs/$1-start.log
  printf 'demo: starting %s ... ' "$3"
  if in_use "$port"; then
    printf '(port %s is in use: leaving that service alone and taking a free port) ' "$port"
    port=0
  fi
  # The peers must not hold the lock of this run (descriptor 9).
  setsid bash "tests/peers/$name/start.sh" "$DEMO_PAIR" "$port" </dev/null >"$log" 2>&1 9>&- &
  starter=$!
  if ! wait "$starter"; then
    starter=
    echo failed
    tell "--- $log:"
    cat "$log" >&2 || true
    exit 1
  fi
  starter=
  echo "ok, $(cat "$DEMO_PAIR/$name.url")"
}

if demo_peer_running surreal "$DEMO_PAIR" && demo_peer_running joplin "$DEMO_PAIR"; then
  pair=up
  echo "demo: reusing the demo pair that is already running: $(describe_pair)"
else
  # Whatever an earlier run left (a peer alone, stale pid files) goes first.
  stop_pair
  pair=starting
  start_peer surreal 9473 "the demo SurrealDB engine"
  start_peer joplin 41184 "the demo Joplin Data API"
  pair=up
fi

demo_env "$DEMO_PAIR"

# In the words mode, so that the pair also answers questions in plain words
# (SurrealDB gets its full-text indexes; the records are the same).
run "ingest --words $DEMO_SAMPLES/*" ingest --words "$DEMO_SAMPLES"/*
run "ingest --words $DEMO_SAMPLES/*" ingest --words "$DEMO_SAMPLES"/*
demo_wait_indexed "$tool" || tell "demo: Joplin has not indexed the samples yet; its results may be missing below"
demo_wait_words "$tool" || tell "demo: SurrealDB has not built its words index yet; its results may be missing below"
run '"meeting notes"' "meeting notes"
run "backup --json" backup --json
run '"how are backups tested" --words' "how are backups tested" --words

q() { printf '%q' "$1"; }
cat <<MSG

The demo pair keeps running. To try tavro-rag against it, paste:

  export SURREAL_URL=$SURREAL_URL SURREAL_NS=demo SURREAL_DB=demo
  export JOPLIN_URL=$JOPLIN_URL JOPLIN_TOKEN="\$(cat $(q "$DEMO_PAIR/joplin.token"))"
  unset SURREAL_USER SURREAL_PASS SURREAL_TABLE JOPLIN_NOTEBOOK_ID TAVRO_RAG_BACKENDS
  export TAVRO_RAG_INDEX=$(q "$local_index")
  export PATH=$(q "$root/build/release"):"\$PATH"
  tavro-rag offsite
  tavro-rag "when is the offsite copy made" --words
  tavro-rag "when is the offsite copy made" --words --local

MSG
finished=1
# On standard error, so that it shows even when standard output went to a
# reader that stopped early (`| head`) after the whole demo fitted in a pipe.
tell "Stop it, and remove $DEMO_HOME, with:"
tell ""
tell "  $stop_command"
