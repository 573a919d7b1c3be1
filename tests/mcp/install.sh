#!/usr/bin/env bash
# Installs the MCP clients the tests drive `tavro-rag --mcp` with: the official
# TypeScript SDK (@modelcontextprotocol/sdk), which tests/mcp/client_test.mjs
# drives the server with, and the MCP inspector (@modelcontextprotocol/inspector),
# whose --cli command from README.md scripts/check-readme.py runs; pinned by
# package-lock.json. Cheap to re-run: skipped when already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

source "$here/../../scripts/lib/npm.sh"
die() { echo "install.sh: $*" >&2; exit 1; }
need_node

# No package here needs its install script: the inspector's only one installs
# its clients' dependencies in a source checkout and does nothing inside
# node_modules. The inspector asks for Node 22.19 or newer, and npm warns about
# that (EBADENGINE) when it resolves the lock; its --cli mode runs on Node 20
# as well (the README check runs it), not on Debian 12's own Node 18.
if npm_modules_stale; then
    npm_install_locked "the MCP clients"
    # After a change, check that the SDK speaks the revision the server does.
    node --input-type=module -e '
        const { LATEST_PROTOCOL_VERSION: v } = await import("@modelcontextprotocol/sdk/types.js");
        if (v !== "2025-11-25") { console.error(`the SDK speaks ${v}, not 2025-11-25`); process.exit(1); }' ||
        die "the pinned MCP SDK is not at protocol revision 2025-11-25"
fi
