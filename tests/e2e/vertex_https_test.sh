#!/usr/bin/env bash
# The real HTTPS path to Vertex AI, with no test seam: the built binary, run
# as a user runs it, inside a private network and mount namespace made for
# this test. In there only loopback exists, /etc/hosts maps the regional
# hosts to 127.0.0.1, a throw-away authority is the only trusted one, the
# stand-in (tests/peers/vertex) serves port 443 with a certificate for those
# hosts, and a fake `gcloud` first on PATH prints a known token. Nothing can
# leave the machine.
#   vertex_https_test.sh TOOL
# Exits 77 (skipped) where the namespace cannot be made, or fails there when
# CI is set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
peer="$(cd "$here/../peers/vertex" && pwd)"

if [[ ${1:-} != --inside ]]; then
    tool="$(realpath "${1:?usage: vertex_https_test.sh TOOL}")"
    cannot() {
        if [[ -n ${CI:-} ]]; then
            echo "vertex_https_test: FAILED: $1 (a skip is not allowed when CI is set)" >&2
            exit 1
        fi
        echo "vertex_https_test: SKIPPED: $1" >&2
        exit 77
    }
    [[ $(id -u) == 0 ]] || cannot "making a private network and mount namespace (unshare -mn) needs root"
    for c in unshare mount ip openssl node curl curl-config; do
        command -v "$c" >/dev/null || { echo "vertex_https_test: $c is missing; run scripts/setup.sh" >&2; exit 1; }
    done
    [[ -d $peer/node_modules ]] || { echo "vertex_https_test: run tests/peers/vertex/install.sh first" >&2; exit 1; }
    unshare -mn true 2>/dev/null || cannot "unshare -mn is not permitted here"
    exec unshare -mn bash "${BASH_SOURCE[0]}" --inside "$tool"
fi
tool="$2"

# ---- the namespace: loopback alone, our hosts, our authority
ip link set lo up
links="$(ip -o link show | awk -F': ' '{print $2}')"
if [[ $links != lo ]]; then
    echo "vertex_https_test: the namespace holds more than loopback: $links" >&2
    exit 1
fi

tmp="$(mktemp -d)"
stand_in=""
cleanup() {
    if [[ -n $stand_in ]]; then kill "$stand_in" 2>/dev/null || true; wait "$stand_in" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

HOSTS=(us-central1-aiplatform.googleapis.com europe-west4-aiplatform.googleapis.com)
bash "$peer/make-certs.sh" "$tmp/pki" "${HOSTS[@]}"
printf '127.0.0.1 localhost\n' >"$tmp/hosts"
printf '127.0.0.1 %s\n' "${HOSTS[@]}" >>"$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts

# The authority takes the place of the whole system trust folder, which holds
# the bundle and the hashed certificates that libcurl (and OpenSSL under it)
# read by default.
mkdir "$tmp/trust"
cp "$tmp/pki/ca.pem" "$tmp/trust/ca-certificates.crt"
ln -s ca-certificates.crt "$tmp/trust/$(openssl x509 -hash -noout -in "$tmp/pki/ca.pem").0"
mount --bind "$tmp/trust" /etc/ssl/certs
trust_also() {  # a default trust location of libcurl outside that folder
    local p=$1
    [[ -z $p || $p == none || $p == /etc/ssl/certs || $p == /etc/ssl/certs/* || ! -e $p ]] && return 0
    if [[ -d $p ]]; then mount --bind "$tmp/trust" "$p"; else mount --bind "$tmp/trust/ca-certificates.crt" "$p"; fi
}
trust_also "$(curl-config --ca)"

log="$tmp/requests.jsonl"
start_stand_in() {  # CERT: server (the regional hosts) or other (another host)
    rm -f "$tmp/port"
    : >"$log"
    env -u NODE_EXTRA_CA_CERTS node "$peer/server.mjs" --port 443 --config "$peer/fixture.json" --log "$log" \
        --cert "$tmp/pki/$1.pem" --key "$tmp/pki/$1.key" --port-file "$tmp/port" >"$tmp/stand-in.out" 2>&1 &
    stand_in=$!
    until [[ -s $tmp/port ]]; do
        if ! kill -0 "$stand_in" 2>/dev/null; then
            echo "vertex_https_test: the stand-in did not start:" >&2
            cat "$tmp/stand-in.out" >&2
            exit 1
        fi
        sleep 0.1
    done
}
stop_stand_in() {
    kill "$stand_in"
    wait "$stand_in" 2>/dev/null || true
    stand_in=""
}

start_stand_in server
# The same libcurl the tool loads names its trust locations when it connects;
# each must be one this namespace replaced. The probe's GET also shows that
# the authority is trusted.
probe="$(env -i "$(command -v curl)" -sv -o /dev/null "https://${HOSTS[0]}/" 2>&1)" || {
    echo "vertex_https_test: curl cannot reach the stand-in: $probe" >&2
    exit 1
}
while read -r p; do
    echo "libcurl trusts: $p"
    trust_also "$p"
done < <(sed -n 's/^\*  *CA\(file\|path\): //p' <<<"$probe")

# ---- the tool as a user runs it
mkdir -p "$tmp/bin" "$tmp/home"
cat >"$tmp/bin/gcloud" <<'EOF'
#!/bin/sh
# Stands in for the Google Cloud CLI: prints the token the test chose.
[ "$*" = "auth print-access-token" ] || { echo "gcloud: unexpected arguments: $*" >&2; exit 2; }
cat "$(dirname "$0")/token"
EOF
cat >"$tmp/bin/nuv" <<'EOF'
#!/bin/sh
echo "nuv: must not be asked while gcloud gives a token" >&2
exit 1
EOF
chmod +x "$tmp/bin/gcloud" "$tmp/bin/nuv"

TOKEN="$(node -e 'process.stdout.write(require(process.argv[1]).tokens.allowed[0])' "$peer/fixture.json")"
DENIED="$(node -e 'process.stdout.write(require(process.argv[1]).tokens.denied[0])' "$peer/fixture.json")"
URL_PATH=/v1/projects/tavro-test/locations/us-central1:retrieveContexts

failures=0
checks=0
check() {  # WHAT ACTUAL EXPECTED
    checks=$((checks + 1))
    if [[ $2 != "$3" ]]; then
        failures=$((failures + 1))
        printf 'FAIL: %s\n  expected: %q\n  actual:   %q\n' "$1" "$3" "$2" >&2
    fi
}
check_prefix() {  # WHAT ACTUAL PREFIX
    checks=$((checks + 1))
    if [[ $2 != "$3"* ]]; then
        failures=$((failures + 1))
        printf 'FAIL: %s\n  expected to start with: %q\n  actual: %q\n' "$1" "$3" "$2" >&2
    fi
}

# run_tool TOKEN [VAR=VALUE...] -- ARGS...: sets code, out and err (exactly,
# trailing newlines kept) and checks the token reached neither stream.
run_tool() {
    printf '%s\n' "$1" >"$tmp/bin/token"
    shift
    local vars=()
    while [[ $1 != -- ]]; do vars+=("$1"); shift; done
    shift
    : >"$log"
    code=0
    env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" "${vars[@]}" "$tool" "$@" </dev/null >"$tmp/out" 2>"$tmp/err" || code=$?
    out="$(cat "$tmp/out"; printf x)"; out="${out%x}"
    err="$(cat "$tmp/err"; printf x)"; err="${err%x}"
    local token
    token="$(cat "$tmp/bin/token")"
    checks=$((checks + 1))
    if grep -qF -- "$token" "$tmp/out" "$tmp/err"; then
        failures=$((failures + 1))
        echo "FAIL: the access token reached the output of: $*" >&2
    fi
}
requests() { grep -c '' "$log" || true; }
# logged KEY: the member KEY (or headers.NAME, or header-names: all names in
# order) of the only request logged.
logged() {
    node -e 'const [file, key] = process.argv.slice(1);
             const lines = require("fs").readFileSync(file, "utf8").split("\n").filter(Boolean);
             if (lines.length !== 1) { process.stdout.write(`<${lines.length} requests>`); process.exit(0); }
             const e = JSON.parse(lines[0]);
             const v = key === "header-names" ? Object.keys(e.headers).join(",")
                     : key.startsWith("headers.") ? e.headers[key.slice(8)] : e[key];
             process.stdout.write(v === undefined ? "<absent>" : String(v))' "$log" "$1" </dev/null
}
body() {  # CORPUS TOPK
    printf '{"vertexRagStore":{"ragResources":[{"ragCorpus":"%s"}]},"query":{"text":"backup plan","ragRetrievalConfig":{"topK":%s}}}' "$1" "$2"
}
NOTES=projects/tavro-test/locations/us-central1/ragCorpora/notes
TAB=$'\t'

# Hits as text lines: a bare corpus id, the default limit and region.
run_tool "$TOKEN" VERTEX_PROJECT=tavro-test VERTEX_RAG_CORPUS=notes -- "backup plan" --vertex
check "text: exit code" "$code" 0
check "text: standard error" "$err" ""
check "text: hits" "$out" "[vertex]${TAB}gs://tavro-notes/backup-plan.md${TAB}backup-plan.md${TAB}Nightly snapshots of the notes database at 02:00, kept for 30 days.
[vertex]${TAB}meeting-notes.md${TAB}meeting-notes.md${TAB}Weekly meeting notes: the backup plan is reviewed next week.
[vertex]${TAB}gs://tavro-notes/empty.md${TAB}${TAB}
"
check "text: one request" "$(requests)" 1
check "text: method" "$(logged method)" POST
check "text: path" "$(logged path)" "$URL_PATH"
check "text: headers sent" "$(logged header-names)" host,user-agent,accept,authorization,content-type,content-length
check "text: host" "$(logged headers.host)" "${HOSTS[0]}"
check "text: authorization" "$(logged headers.authorization)" "Bearer $TOKEN"
check "text: content type" "$(logged headers.content-type)" application/json
check "text: body" "$(logged body)" "$(body "$NOTES" 8)"
check "text: answered" "$(logged status)" 200

# --json, vertex as the default backend, another region, a full corpus name
# and a limit below the corpus size.
HANDBOOK=projects/tavro-test/locations/europe-west4/ragCorpora/handbook
run_tool "$TOKEN" TAVRO_RAG_BACKENDS=vertex GOOGLE_CLOUD_PROJECT=tavro-test VERTEX_LOCATION=europe-west4 \
    VERTEX_RAG_CORPUS="$HANDBOOK" -- "backup plan" --json -n 2
check "json: exit code" "$code" 0
check "json: standard error" "$err" ""
check "json: document" "$out" '{
  "query": "backup plan",
  "limit": 2,
  "backends": [
    "vertex"
  ],
  "results": [
    {
      "backend": "vertex",
      "id": "gs://tavro-handbook/holidays.md",
      "title": "holidays.md",
      "snippet": "Holidays are booked in the team calendar two weeks ahead.",
      "score": 1.0
    },
    {
      "backend": "vertex",
      "id": "gs://tavro-handbook/travel.md",
      "title": "travel.md",
      "snippet": "Travel is booked through the office; keep every receipt.",
      "score": 0.5
    }
  ],
  "warnings": []
}
'
check "json: one request" "$(requests)" 1
check "json: path" "$(logged path)" /v1/projects/tavro-test/locations/europe-west4:retrieveContexts
check "json: host" "$(logged headers.host)" "${HOSTS[1]}"
check "json: body" "$(logged body)" "$(body "$HANDBOOK" 2)"

# A limit beyond int32 asks for as many contexts as topK can hold, and the
# service takes it.
run_tool "$TOKEN" VERTEX_PROJECT=tavro-test VERTEX_RAG_CORPUS=notes -- "backup plan" --vertex -n 3000000000
check "large limit: body" "$(logged body)" "$(body "$NOTES" 2147483647)"
check "large limit: answered" "$(logged status)" 200
check "large limit: hits" "$(grep -c '' "$tmp/out")" 3

# Google's error answers become one warning each, without the token.
while IFS='|' read -r token corpus status words; do
    run_tool "$token" VERTEX_PROJECT=tavro-test VERTEX_RAG_CORPUS="$corpus" -- "backup plan" --vertex
    check "HTTP $status: exit code" "$code" 0
    check "HTTP $status: standard output" "$out" ""
    check "HTTP $status: one request" "$(requests)" 1
    check "HTTP $status: answered" "$(logged status)" "$status"
    check "HTTP $status: sent token" "$(logged headers.authorization)" "Bearer $token"
    check_prefix "HTTP $status: warning" "$err" "no results for \"backup plan\"
warn[vertex]: protocol error: HTTP $status: {
  \"error\": {
    \"code\": $status,
    \"message\": \"$words"
done <<EOF
ya29.tavro-wrong-5e2a90|notes|401|Request had invalid authentication credentials.
$DENIED|notes|403|Permission 'aiplatform.ragCorpora.get' denied on resource '//aiplatform.googleapis.com/$NOTES'
$TOKEN|nope|404|The RagCorpus does not exist: projects/tavro-test/locations/us-central1/ragCorpora/nope
$TOKEN|busy|429|Quota exceeded for
EOF

# A certificate for another host, signed by the trusted authority: the
# connection is refused before any request, so no token is sent.
stop_stand_in
start_stand_in other
run_tool "$TOKEN" VERTEX_PROJECT=tavro-test VERTEX_RAG_CORPUS=notes -- "backup plan" --vertex
check "other host: exit code" "$code" 0
check "other host: standard output" "$out" ""
check_prefix "other host: warning" "$err" "no results for \"backup plan\"
warn[vertex]: unreachable: https://${HOSTS[0]}$URL_PATH: Connection Failed: "
check "other host: names the certificate" "$([[ $err == *certificate* ]] && echo yes || echo no)" yes
check "other host: no request reached the stand-in" "$(requests)" 0
printf 'other host gives: %s' "$err"

if ((failures)); then
    echo "vertex_https_test: $failures of $checks checks failed" >&2
    exit 1
fi
echo "vertex_https_test: all $checks checks passed"
