#!/usr/bin/env bash
# The MCP inspector's command-line client (pinned by package-lock.json) against
# `tavro-rag --mcp` and the SurrealDB test peer: the tools it lists, and a
# search and a fetch of a document the command line stored.
#   inspector_test.sh TOOL PEER_STATE_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="usage: inspector_test.sh TOOL PEER_STATE_DIR"
tool="$(realpath "${1:?$usage}")"
state="${2:?$usage}"
build="$here/node_modules/@modelcontextprotocol/inspector-cli/build"

fail() { echo "inspector_test.sh: $*" >&2; exit 1; }
[[ -f $build/cli.js ]] || fail "$build/cli.js is missing; run tests/mcp/install.sh"
# The 3.x engine unless TAVRO_SURREAL_MAJOR asks for the 2.x one.
surreal_file=surreal.url
[[ ${TAVRO_SURREAL_MAJOR:-3} == 2 ]] && surreal_file=surreal2.url
surreal_url="$(head -n1 "$state/$surreal_file" 2>/dev/null)" || true
[[ -n $surreal_url ]] ||
    fail "no test peer state $state/$surreal_file: start the peers with tests/peers/peers.sh start $state"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
word="zq$(od -An -tx1 -N5 /dev/urandom | tr -d ' \n')"
ns="inspector_$$_$word"
text="Inspector $word check, café 😀"
printf '%s\n' "$text" >"$work/note.md"

# The tool's whole environment: both the command line and the server (through
# the inspector's -e) get exactly this.
base=(PATH=/usr/local/bin:/usr/bin:/bin "HOME=$work")
vars=("SURREAL_URL=$surreal_url" "SURREAL_NS=$ns" "SURREAL_DB=$ns" TAVRO_RAG_BACKENDS=surreal)
if [[ -n ${PEER_SURREAL_USER:-} && -n ${PEER_SURREAL_PASS:-} ]]; then
    vars+=("SURREAL_USER=$PEER_SURREAL_USER" "SURREAL_PASS=$PEER_SURREAL_PASS")
fi

report="$(env -i "${base[@]}" "${vars[@]}" "$tool" ingest "$work/note.md" --surreal --json)"
doc_id="$(node -e 'console.log(JSON.parse(process.argv[1]).documents[0].doc_id)' "$report")"
expected="$(env -i "${base[@]}" "${vars[@]}" "$tool" "$word" -n 3 --json)"

# Runs the inspector's command-line mode, printing what it printed; its own
# messages go to inspector.err. 1.0.x finds its package.json through
# ../package.json of the working folder, so it runs from its build folder.
inspect() {
    local e=() kv
    for kv in "${vars[@]}"; do e+=(-e "$kv"); done
    (cd "$build" && env -i "${base[@]}" node cli.js --cli "${e[@]}" "$tool" --mcp "$@") 2>"$work/inspector.err" ||
        fail "the inspector failed ($*): $(cat "$work/inspector.err")"
}

# Checks the JSON document DOC with CODE, a function body over `r` (the
# document) and `args` (the ARGs) that throws or returns false when it is
# wrong; WHAT says what is then wrong.
#   check DOC CODE WHAT [ARG...]
check() {
    node -e '
        const assert = require("node:assert/strict");
        const [, doc, code, what, ...args] = process.argv;
        let why = "";
        try {
            if (new Function("r", "assert", "args", code)(JSON.parse(doc), assert, args) !== false) process.exit(0);
        } catch (error) {
            why = `${error.message}\n`;
        }
        console.error(`inspector_test.sh: ${what}\n${why}${doc}`);
        process.exit(1);' "$@" || exit 1
}

tools="$(inspect --method tools/list)"
check "$tools" 'const names = r.tools.map((t) => t.name); return names.includes("search") && names.includes("fetch");' \
    "tools/list lacks search or fetch"
echo "inspector_test.sh: tools/list has search and fetch"

# --tool-arg values are read as JSON where they parse as JSON: strings are
# given quoted, so that no word or id is taken for a number.
found="$(inspect --method tools/call --tool-name search --tool-arg "query=\"$word\"" limit=3)"
check "$found" 'assert.deepEqual(r.structuredContent, JSON.parse(args[0])); assert.equal(r.isError ?? false, false);
    const [hit] = r.structuredContent.results;
    return r.structuredContent.results.length === 1 && hit.backend === "surreal" && hit.id === args[1] && hit.title === "note.md";' \
    "search is not the command line's report with the one hit" "$expected" "$doc_id"
echo "inspector_test.sh: search finds the document"

fetched="$(inspect --method tools/call --tool-name fetch --tool-arg 'backend="surreal"' "id=\"$doc_id\"")"
check "$fetched" 'assert.deepEqual(r.structuredContent,
    { backend: "surreal", id: args[0], title: "note.md", body: args[1], total_chars: Array.from(args[1]).length });' \
    "fetch does not give the document" "$doc_id" "$text"$'\n'
echo "inspector_test.sh: fetch gives the document"
