#!/usr/bin/env bash
# Installs the Joplin test peer: the pinned terminal client from
# package-lock.json, with its sqlite3 module built against Debian's libsqlite3
# (its install script would otherwise try to download a prebuilt binary).
# Cheap to re-run: each step is skipped when its result is already in place.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

source "$here/../../../scripts/lib/npm.sh"
die() { echo "install.sh: $*" >&2; exit 1; }
need_node

# Build tools and headers for the sqlite3 module.
source "$here/../../../scripts/lib/packages.sh"
ensure_packages "joplin peer" libsqlite3-dev python3 build-essential || die "cannot install its build tools"

# Install scripts stay off: sqlite3's fetches a binary, keytar's is not needed
# (the client only loads it on Windows and macOS), and sharp ships prebuilt.
if npm_modules_stale; then npm_install_locked joplin; fi

sqlite_loads() { node -e 'require("sqlite3")' 2>/dev/null; }
if ! sqlite_loads; then
    echo "install.sh: building the sqlite3 module"
    # node-gyp takes the headers of the installed Node instead of downloading them.
    nodeprefix="$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")"
    if [[ -z ${npm_config_nodedir:-} && -f $nodeprefix/include/node/node.h ]]; then
        export npm_config_nodedir="$nodeprefix"
    fi
    log="$(mktemp)"
    npm_config_build_from_source=true npm_config_sqlite=/usr npm rebuild sqlite3 >"$log" 2>&1 ||
        { tail -n 30 "$log" >&2; rm -f "$log"; die "building sqlite3 failed"; }
    rm -f "$log"
    sqlite_loads || die "the sqlite3 module still does not load: $(node -e 'require("sqlite3")' 2>&1 | head -n 5)"
fi
