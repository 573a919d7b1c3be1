#!/usr/bin/env bash
# Starts the SurrealDB test peer in the background and waits until it answers.
#   start.sh STATE_DIR [PORT]
# PORT 0 (the default) picks a free port. Leaves in STATE_DIR: surreal.pid,
# surreal.url (http://127.0.0.1:PORT) and surreal.log. PEER_SURREAL_USER and
# PEER_SURREAL_PASS, when set, are the root credentials the peer requires.
# Expects install.sh to have run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
state="${1:?usage: start.sh STATE_DIR [PORT]}"
port="${2:-0}"
mkdir -p "$state"
state="$(cd "$state" && pwd)"
log="$state/surreal.log"

if [[ -f $state/surreal.pid ]] && kill -0 "$(cat "$state/surreal.pid")" 2>/dev/null; then
    echo "start.sh: a peer is already running from $state (pid $(cat "$state/surreal.pid"))" >&2
    exit 1
fi
rm -f "$state/surreal.pid" "$state/surreal.url" "$state/surreal.port"

# glibc before 2.38 lacks the C23 symbols the engine module links against.
preload="${LD_PRELOAD:-}"
glibc="$(getconf GNU_LIBC_VERSION 2>/dev/null | awk '{print $2}')"
if [[ -n $glibc ]] && [[ "$(printf '%s\n2.38\n' "$glibc" | sort -V | head -n1)" != 2.38 ]]; then
    shim="$here/build/libc23_compat.so"
    [[ -f $shim ]] || { echo "start.sh: $shim is missing; run install.sh first" >&2; exit 1; }
    preload="$shim${preload:+:$preload}"
fi

LD_PRELOAD="$preload" node "$here/server.mjs" --port "$port" --port-file "$state/surreal.port" \
    </dev/null >"$log" 2>&1 &
pid=$!
echo "$pid" >"$state/surreal.pid"

fail() {
    echo "start.sh: $1" >&2
    echo "--- last lines of $log:" >&2
    tail -n 20 "$log" >&2 || true
    kill "$pid" 2>/dev/null || true
    rm -f "$state/surreal.pid"
    exit 1
}

# The port file appears once the engine is up and the socket listens; then
# one GET /health confirms the peer answers HTTP.
deadline=$((SECONDS + 15))
while :; do
    kill -0 "$pid" 2>/dev/null || fail "the peer exited during start-up"
    if [[ -s $state/surreal.port ]]; then
        chosen="$(cat "$state/surreal.port")"
        if exec 3<>"/dev/tcp/127.0.0.1/$chosen" 2>/dev/null; then
            printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
            status="$(head -n1 <&3 || true)"
            exec 3<&-
            [[ $status == "HTTP/1.1 200"* ]] && break
        fi
    fi
    ((SECONDS < deadline)) || fail "not ready after 15 s"
    sleep 0.05
done
echo "http://127.0.0.1:$chosen" >"$state/surreal.url"
echo "SurrealDB peer ready at http://127.0.0.1:$chosen (pid $pid)"
