#!/usr/bin/env bash
# Starts the SurrealDB test peer in the background and waits until it answers.
#   start.sh STATE_DIR [PORT] [MAJOR]
# PORT 0 (the default) picks a free port. MAJOR is the server major it
# answers as, 2 or 3 (default PEER_SURREAL_MAJOR, else 3). Leaves in
# STATE_DIR, for 3: surreal.pid, surreal.port, surreal.url
# (http://127.0.0.1:PORT) and surreal.log; for 2 the same as surreal2.*, so
# both can run from one state folder. PEER_SURREAL_USER and
# PEER_SURREAL_PASS, when set, are the root credentials the peer requires.
# Expects install.sh to have run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
usage="usage: start.sh STATE_DIR [PORT] [MAJOR]"
state="${1:?$usage}"
port="${2:-0}"
major="${3:-${PEER_SURREAL_MAJOR:-3}}"
PEER=surreal
[[ $major == 2 ]] && PEER=surreal2
[[ $major == 2 || $major == 3 ]] || peer_die "MAJOR must be 2 or 3, not $major"
mkdir -p "$state"
state="$(cd "$state" && pwd)"
PEER_STATE="$state" PEER_MARK="$here/server.mjs --major $major"
peer_refuse_running
rm -f "$state/$PEER.url" "$state/$PEER.port"
[[ -d $here/v$major/node_modules ]] || peer_die "the $major.x engine is not installed; run install.sh first"

# glibc before 2.38 lacks the C23 symbols the 2.6 engine module links
# against; the shim is preloaded for either major, which costs nothing.
preload="${LD_PRELOAD:-}"
glibc="$(getconf GNU_LIBC_VERSION 2>/dev/null | awk '{print $2}')"
if [[ -n $glibc ]] && [[ "$(printf '%s\n2.38\n' "$glibc" | sort -V | head -n1)" != 2.38 ]]; then
    shim="$here/build/libc23_compat.so"
    [[ -f $shim ]] || peer_die "$shim is missing; run install.sh first"
    preload="$shim${preload:+:$preload}"
fi

# --major comes first: PEER_MARK ends with it, which tells this peer from
# the other major's.
LD_PRELOAD="$preload" peer_launch node "$here/server.mjs" --major "$major" --port "$port" --port-file "$state/$PEER.port"

# The port file appears once the engine is up and the socket listens; then
# one GET /health confirms the peer answers HTTP.
healthy() {
    [[ -s $state/$PEER.port ]] || return 1
    chosen="$(cat "$state/$PEER.port")"
    exec 3<>"/dev/tcp/127.0.0.1/$chosen" || return 1
    printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    local status
    status="$(head -n1 <&3 || true)"
    exec 3<&-
    [[ $status == "HTTP/1.1 200"* ]]
}
peer_wait 15 healthy
echo "http://127.0.0.1:$chosen" >"$state/$PEER.url"
echo "SurrealDB $major.x peer ready at http://127.0.0.1:$chosen (pid $PEER_PID)"
