#!/usr/bin/env bash
# Starts or stops both test peers (SurrealDB engine, Joplin Data API) on free
# loopback ports, with their state in STATE_DIR.
#   peers.sh start|stop STATE_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="${1:?usage: peers.sh start|stop STATE_DIR}"
state="${2:?usage: peers.sh start|stop STATE_DIR}"
case "$action" in
  start)
    # Peers left running from this state folder by an interrupted run are
    # this tree's own: replace them.
    bash "$here/joplin/stop.sh" "$state" >/dev/null 2>&1 || true
    bash "$here/surreal/stop.sh" "$state" >/dev/null 2>&1 || true
    bash "$here/surreal/start.sh" "$state"
    bash "$here/joplin/start.sh" "$state" || { bash "$here/surreal/stop.sh" "$state"; exit 1; }
    ;;
  stop)
    # Both are stopped even when one of them fails to.
    rc=0
    bash "$here/joplin/stop.sh" "$state" || rc=1
    bash "$here/surreal/stop.sh" "$state" || rc=1
    exit $rc
    ;;
  *) echo "peers.sh: unknown action $action" >&2; exit 2 ;;
esac
