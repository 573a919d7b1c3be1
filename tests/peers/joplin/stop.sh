#!/usr/bin/env bash
# Stops the Joplin test peer started by start.sh STATE_DIR.
#   stop.sh STATE_DIR
# SIGTERM, then SIGKILL if it has not gone within 5 s. Exits 0 when nothing
# is running. Keeps joplin.log and the profile for a look afterwards.
set -euo pipefail
state="${1:?usage: stop.sh STATE_DIR}"
pidfile="$state/joplin.pid"
[[ -f $pidfile ]] || exit 0
pid="$(cat "$pidfile")"
# Only signal the process if it still is the Joplin client (not a reused pid).
if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'joplin/main.js'; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "stop.sh: pid $pid ignored SIGTERM; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
    fi
fi
rm -f "$pidfile" "$state/joplin.url" "$state/joplin.token" "$state/joplin.notebook"
