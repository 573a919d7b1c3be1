#!/usr/bin/env bash
# Stops the SurrealDB test peer started by start.sh STATE_DIR [PORT] [MAJOR].
#   stop.sh STATE_DIR [MAJOR]
# MAJOR 2 or 3 (default PEER_SURREAL_MAJOR, else 3) picks which of the two
# peers of the state folder. SIGTERM, then SIGKILL if it has not gone within
# 5 s. Exits 0 when nothing is running.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
usage="usage: stop.sh STATE_DIR [MAJOR]"
major="${2:-${PEER_SURREAL_MAJOR:-3}}"
PEER=surreal
[[ $major == 2 ]] && PEER=surreal2
if [[ $major != 2 && $major != 3 ]]; then echo "surreal/stop.sh: MAJOR must be 2 or 3, not $major" >&2; exit 2; fi
PEER_STATE="${1:?$usage}" PEER_MARK="$here/server.mjs --major $major"
peer_stop "$PEER_STATE/$PEER.url" "$PEER_STATE/$PEER.port"
