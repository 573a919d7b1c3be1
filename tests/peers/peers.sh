#!/usr/bin/env bash
# Starts or stops the test peers (SurrealDB answering as 3.x and as 2.x,
# Joplin Data API) on free loopback ports, with their state in STATE_DIR.
#   peers.sh start|stop STATE_DIR
# The 3.x SurrealDB peer leaves surreal.*, the 2.x one surreal2.*.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="${1:?usage: peers.sh start|stop STATE_DIR}"
state="${2:?usage: peers.sh start|stop STATE_DIR}"

# All are stopped, side by side, even when one of them fails to.
stop_all() {
    local rc=0 pid pids=()
    bash "$here/joplin/stop.sh" "$state" & pids+=($!)
    bash "$here/surreal/stop.sh" "$state" 3 & pids+=($!)
    bash "$here/surreal/stop.sh" "$state" 2 & pids+=($!)
    for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
    return $rc
}

case "$action" in
  start)
    # Peers left running from this state folder by an interrupted run are
    # this tree's own: replace them.
    stop_all >/dev/null 2>&1 || true
    mkdir -p "$state"
    # Started side by side, since each mostly waits for its engine or
    # client to load; if any fails, all are stopped.
    bash "$here/surreal/start.sh" "$state" 0 3 & surreal3=$!
    bash "$here/surreal/start.sh" "$state" 0 2 & surreal2=$!
    bash "$here/joplin/start.sh" "$state" & joplin=$!
    rc=0
    wait $surreal3 || rc=1
    wait $surreal2 || rc=1
    wait $joplin || rc=1
    if ((rc)); then stop_all || true; exit 1; fi
    ;;
  stop)
    stop_all
    ;;
  *) echo "peers.sh: unknown action $action" >&2; exit 2 ;;
esac
