#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds tavro-rag,
# brings up a throw-away local pair (a SurrealDB engine and a Joplin Data
# API, with data that lives only as long as they run), ingests the sample
# notes and searches them. It never touches a service you already run: a
# taken default port (9473, 41184) gives the demo peer a free port instead,
# and the tool is pointed at it through the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavro-rag >/dev/null
tool=build/release/tavro-rag

state=$(mktemp -d /tmp/tavro-rag-demo.XXXXXX)
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_for() {
  if in_use "$1"; then
    echo "demo: port $1 is in use; leaving that service alone and taking a free port" >&2
    echo 0
  else
    echo "$1"
  fi
}
stop_all() {
  bash tests/peers/joplin/stop.sh "$state" >/dev/null 2>&1 || true
  bash tests/peers/surreal/stop.sh "$state" >/dev/null 2>&1 || true
}
trap 'stop_all; echo "demo: failed; the demo services were stopped" >&2' ERR

bash tests/peers/surreal/start.sh "$state" "$(port_for 9473)" >/dev/null
bash tests/peers/joplin/start.sh "$state" "$(port_for 41184)" >/dev/null

# Point the tool at the demo pair only, whatever this shell had set.
SURREAL_URL=$(cat "$state/surreal.url")
JOPLIN_URL=$(cat "$state/joplin.url")
JOPLIN_TOKEN=$(cat "$state/joplin.token")
export SURREAL_URL JOPLIN_URL JOPLIN_TOKEN SURREAL_NS=demo SURREAL_DB=demo
unset SURREAL_USER SURREAL_PASS JOPLIN_NOTEBOOK_ID TAVRO_RAG_BACKENDS

echo "== demo SurrealDB engine at $SURREAL_URL, demo Joplin Data API at $JOPLIN_URL"
run() {
  echo
  echo "\$ tavro-rag $*"
  "$tool" "$@"
}
run ingest docs/samples/*
run ingest docs/samples/*
# Joplin indexes a new note for search a moment after it is written.
for _ in $(seq 40); do
  [[ -n $("$tool" offsite --joplin 2>/dev/null) ]] && break
  sleep 0.1
done
run "meeting notes"
run backup --json
trap - ERR

cat <<MSG

The demo services keep running so you can try more:
  export SURREAL_URL=$SURREAL_URL SURREAL_NS=demo SURREAL_DB=demo
  export JOPLIN_URL=$JOPLIN_URL JOPLIN_TOKEN=\$(cat $state/joplin.token)
  $tool offsite
Stop them with:
  bash tests/peers/joplin/stop.sh $state; bash tests/peers/surreal/stop.sh $state
MSG
