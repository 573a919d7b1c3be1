#!/usr/bin/env bash
# Starts the SurrealDB test peer in the background and waits until it answers.
#   start.sh STATE_DIR [PORT]
# PORT 0 (the default) picks a free port. Leaves in STATE_DIR: surreal.pid,
# surreal.url (http://127.0.0.1:PORT) and surreal.log. PEER_SURREAL_USER and
# PEER_SURREAL_PASS, when set, are the root credentials the peer requires.
# Expects install.sh to have run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
state="${1:?usage: start.sh STATE_DIR [PORT]}"
port="${2:-0}"
mkdir -p "$state"
state="$(cd "$state" && pwd)"
PEER=surreal PEER_STATE="$state" PEER_MARK="$here/server.mjs"
peer_refuse_running
rm -f "$state/surreal.url" "$state/surreal.port"

# glibc before 2.38 lacks the C23 symbols the engine module links against.
preload="${LD_PRELOAD:-}"
glibc="$(getconf GNU_LIBC_VERSION 2>/dev/null | awk '{print $2}')"
if [[ -n $glibc ]] && [[ "$(printf '%s\n2.38\n' "$glibc" | sort -V | head -n1)" != 2.38 ]]; then
    shim="$here/build/libc23_compat.so"
    [[ -f $shim ]] || peer_die "$shim is missing; run install.sh first"
    preload="$shim${preload:+:$preload}"
fi

LD_PRELOAD="$preload" peer_launch node "$here/server.mjs" --port "$port" --port-file "$state/surreal.port"

# The port file appears once the engine is up and the socket listens; then
# one GET /health confirms the peer answers HTTP.
healthy() {
    [[ -s $state/surreal.port ]] || return 1
    chosen="$(cat "$state/surreal.port")"
    exec 3<>"/dev/tcp/127.0.0.1/$chosen" || return 1
    printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    local status
    status="$(head -n1 <&3 || true)"
    exec 3<&-
    [[ $status == "HTTP/1.1 200"* ]]
}
peer_wait 15 healthy
echo "http://127.0.0.1:$chosen" >"$state/surreal.url"
echo "SurrealDB peer ready at http://127.0.0.1:$chosen (pid $PEER_PID)"
