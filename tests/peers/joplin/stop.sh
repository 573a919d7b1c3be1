#!/usr/bin/env bash
# Stops the Joplin test peer started by start.sh STATE_DIR.
#   stop.sh STATE_DIR
# SIGTERM, then SIGKILL if it has not gone within 5 s. Exits 0 when nothing
# is running. Keeps joplin.log and the profile for a look afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
PEER=joplin PEER_STATE="${1:?usage: stop.sh STATE_DIR}" PEER_MARK="joplin/main.js"
peer_stop "$PEER_STATE/joplin."{url,token,notebook}
