# Start and stop of a test peer, shared by the peers' start.sh and stop.sh.
# Source it, then set PEER (name, e.g. surreal), PEER_STATE (the state folder)
# and PEER_MARK (a text of the peer's command line, to tell it from another
# process that got its pid later). Files: $PEER_STATE/$PEER.pid and .log.

peer_pidfile() { echo "$PEER_STATE/$PEER.pid"; }

# True when the recorded pid is alive and still is this peer.
peer_alive() {
    local pid
    pid="$(cat "$(peer_pidfile)" 2>/dev/null)" || return 1
    [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null &&
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$PEER_MARK"
}

peer_die() { echo "$PEER/start.sh: $*" >&2; exit 1; }

# Refuses to start over a running peer of the same state folder.
peer_refuse_running() {
    if peer_alive; then peer_die "a peer is already running from $PEER_STATE (pid $(cat "$(peer_pidfile)"))"; fi
    rm -f "$(peer_pidfile)"
}

# Starts the command in the background with its output in the log.
peer_launch() {
    "$@" </dev/null >"$PEER_STATE/$PEER.log" 2>&1 &
    PEER_PID=$!
    echo "$PEER_PID" >"$(peer_pidfile)"
}

# Ends a failed start: says why, shows the log's end, stops the process.
peer_fail() {
    echo "$PEER/start.sh: $1" >&2
    echo "--- last lines of $PEER_STATE/$PEER.log:" >&2
    tail -n 20 "$PEER_STATE/$PEER.log" >&2 || true
    kill "$PEER_PID" 2>/dev/null || true
    rm -f "$(peer_pidfile)"
    exit 1
}

# Calls the function `ready` until it succeeds; fails after SECONDS_LIMIT
# seconds or when the process has gone (the function `gone_why`, when
# defined, may give a better reason from the log).
peer_wait() {
    local limit=$1 ready=$2 deadline=$((SECONDS + $1))
    while :; do
        if ! kill -0 "$PEER_PID" 2>/dev/null; then
            declare -F gone_why >/dev/null && gone_why
            peer_fail "the peer exited during start-up"
        fi
        "$ready" 2>/dev/null && return 0
        ((SECONDS < deadline)) || peer_fail "not ready after $limit s"
        sleep 0.05
    done
}

# Stops the peer (SIGTERM, then SIGKILL after 5 s) and removes the given
# state files. A pid that now belongs to another process is left alone.
peer_stop() {
    local pid
    if peer_alive; then
        pid="$(cat "$(peer_pidfile)")"
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "$PEER/stop.sh: pid $pid ignored SIGTERM; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$(peer_pidfile)" "$@"
}
