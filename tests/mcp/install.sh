#!/usr/bin/env bash
# Installs the MCP clients the tests drive `tavro-rag --mcp` with: the official
# TypeScript SDK (@modelcontextprotocol/sdk) and the inspector's command-line
# client (@modelcontextprotocol/inspector-cli), pinned by package-lock.json.
# Cheap to re-run: skipped when already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

die() { echo "install.sh: $*" >&2; exit 1; }
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then die "node and npm are required"; fi

# No package here needs its install script. The inspector stays on 1.0.x: 2.x
# asks for a newer Node than Debian 12 ships.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    echo "install.sh: installing the MCP clients from package-lock.json"
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null || die "npm ci failed"
    # After a change, check that the SDK speaks the revision the server does.
    node --input-type=module -e '
        const { LATEST_PROTOCOL_VERSION: v } = await import("@modelcontextprotocol/sdk/types.js");
        if (v !== "2025-11-25") { console.error(`the SDK speaks ${v}, not 2025-11-25`); process.exit(1); }' ||
        die "the pinned MCP SDK is not at protocol revision 2025-11-25"
fi
