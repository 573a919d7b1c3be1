#!/usr/bin/env bash
# Stops the SurrealDB test peer started by start.sh STATE_DIR.
#   stop.sh STATE_DIR
# SIGTERM, then SIGKILL if it has not gone within 5 s. Exits 0 when nothing
# is running.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
PEER=surreal PEER_STATE="${1:?usage: stop.sh STATE_DIR}" PEER_MARK="$here/server.mjs"
peer_stop "$PEER_STATE/surreal.url" "$PEER_STATE/surreal.port"
