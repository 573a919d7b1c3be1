#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds tavro-rag,
# brings up a throw-away local SurrealDB engine, ingests the sample notes and
# searches them. It never touches a service you already run: when port 9473
# is taken, the engine gets a free port and the tool is pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavro-rag >/dev/null
tool=build/release/tavro-rag

state=$(mktemp -d /tmp/tavro-rag-demo.XXXXXX)
port=9473
if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  echo "demo: port $port is in use; the demo engine takes a free port instead"
  port=0
fi
bash tests/peers/surreal/start.sh "$state" "$port" >/dev/null
export SURREAL_URL
SURREAL_URL=$(cat "$state/surreal.url")
export SURREAL_NS=demo SURREAL_DB=demo

echo "== SurrealDB engine at $SURREAL_URL (throw-away data in memory)"
echo
echo "\$ tavro-rag ingest docs/samples/* --surreal"
"$tool" ingest docs/samples/* --surreal
echo
echo "\$ tavro-rag \"meeting notes\" --surreal"
"$tool" "meeting notes" --surreal
echo
echo "\$ tavro-rag backup --surreal --json"
"$tool" backup --surreal --json
echo
echo "The engine keeps running for you to try more searches:"
echo "  export SURREAL_URL=$SURREAL_URL SURREAL_NS=demo SURREAL_DB=demo"
echo "  $tool \"offsite\" --surreal"
echo "Stop it with: bash tests/peers/surreal/stop.sh $state"
