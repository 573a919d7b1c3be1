#!/usr/bin/env bash
# Installs the Vertex AI stand-in: the official v1 message definitions
# (@google-cloud/aiplatform), protobufjs and proto3-json-serializer, pinned by
# package-lock.json. Cheap to re-run: skipped when already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
    # After a change, check that the definitions load and hold the messages served.
    node -e 'import("./schema.mjs").then((s) => s.lookup("RetrieveContextsRequest"))
               .catch((e) => { console.error(e); process.exit(1); })' ||
        { echo "install.sh: the Vertex AI v1 definitions do not load" >&2; exit 1; }
fi
