#!/usr/bin/env bash
# Installs the Vertex AI stand-in: the official v1 message definitions
# (@google-cloud/aiplatform), protobufjs and proto3-json-serializer, pinned by
# package-lock.json. Cheap to re-run: skipped when already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

source "$here/../../../scripts/lib/npm.sh"
die() { echo "install.sh: $*" >&2; exit 1; }
need_node

# No package here needs its install script. The definitions package (with
# the client library around it) asks for Node 22 or later; only its JSON file
# is read, which any Node can, so that warning is kept out of the way.
if npm_modules_stale; then
    npm_install_locked "the Vertex stand-in"
    # After a change, check that the definitions load and hold the messages served.
    node -e 'import("./schema.mjs").then((s) => s.lookup("RetrieveContextsRequest"))
               .catch((e) => { console.error(e); process.exit(1); })' ||
        die "the Vertex AI v1 definitions do not load"
fi
