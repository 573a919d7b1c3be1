#!/usr/bin/env bash
# Starts the Joplin test peer: the Joplin terminal client serving the Data API
# (the desktop app's Web Clipper service) on 127.0.0.1, from a throw-away
# profile, and waits until it answers.
#   start.sh STATE_DIR [PORT] [TOKEN]
# PORT 0 (the default) picks a free port; TOKEN defaults to a random 32-hex
# string. Leaves in STATE_DIR: joplin.pid, joplin.url (http://127.0.0.1:PORT),
# joplin.token, joplin.notebook (id of the one notebook it creates, as the
# desktop app always has one), joplin.log and the profile in joplin-profile/.
# Refuses a port something already listens on, so that it never writes into
# a Joplin the user runs. Expects install.sh to have run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"
state="${1:?usage: start.sh STATE_DIR [PORT] [TOKEN]}"
port="${2:-0}"
token="${3:-}"
mkdir -p "$state"
state="$(cd "$state" && pwd)"
log="$state/joplin.log"
profile="$state/joplin-profile"
main="$here/node_modules/joplin/main.js"
PEER=joplin PEER_STATE="$state" PEER_MARK="joplin/main.js"

die() { peer_die "$@"; }
[[ -f $main ]] || die "$main is missing; run install.sh first"
if [[ ! $port =~ ^[0-9]+$ ]] || ((port > 65535)); then die "bad port: $port"; fi
peer_refuse_running
rm -f "$state/joplin."{url,token,notebook}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if ((port == 0)); then
    port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')"
elif listening "$port"; then
    die "port $port is already in use on 127.0.0.1 (a running Joplin?); not starting there"
fi
[[ -n $token ]] || token="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
[[ $token =~ ^[A-Za-z0-9]+$ ]] || die "the token must be alphanumeric"

# A fresh profile each time; the client reads its port and token from the
# same flat settings.json the desktop app keeps.
rm -rf "$profile"
mkdir -p "$profile"
printf '{\n  "api.port": %d,\n  "api.token": "%s"\n}\n' "$port" "$token" >"$profile/settings.json"

peer_launch node --require "$here/search-reindex.js" "$main" --profile "$profile" server start
fail() { peer_fail "$@"; }

# One HTTP/1.0 exchange over bash's /dev/tcp (no chunked replies to undo);
# sets status and body.
http() {
    local data="${3:-}" reply
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
        "$1" "$2" "${#data}" "$data" >&3
    reply="$(cat <&3)"
    exec 3<&-
    status="$(head -n1 <<<"$reply" | cut -d' ' -f2)"
    body="${reply#*$'\r\n\r\n'}"
}

gone_why() { grep -q 'already running on port' "$log" && fail "port $port was taken while starting"; }
pinged() { http GET /ping && [[ $status == 200 && $body == JoplinClipperServer ]]; }
peer_wait 30 pinged

# The token must work: a 403 here means /ping was answered by another Joplin.
http GET "/folders?token=$token"
[[ $status == 200 ]] || fail "GET /folders answered $status: is another Joplin on port $port?"
http POST "/folders?token=$token" '{"title":"Test notebook"}'
notebook="$(sed -n 's/.*"id":"\([0-9a-f]\{32\}\)".*/\1/p' <<<"$body")"
[[ $status == 200 && -n $notebook ]] || fail "creating the notebook answered $status: $body"

echo "$token" >"$state/joplin.token"
echo "$notebook" >"$state/joplin.notebook"
echo "http://127.0.0.1:$port" >"$state/joplin.url"
echo "Joplin peer ready at http://127.0.0.1:$port (pid $PEER_PID)"
