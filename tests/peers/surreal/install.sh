#!/usr/bin/env bash
# Installs the SurrealDB test peer: builds the glibc shim and installs both
# pinned engines, v2/ (SurrealDB 2.6) and v3/ (SurrealDB 3.0), each from its
# package-lock.json. Cheap to re-run: each step is skipped when its output is
# already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

source "$here/../../../scripts/lib/npm.sh"
die() { echo "install.sh: $*" >&2; exit 1; }
need_node

fresh=0
shim=build/libc23_compat.so
if [[ ! -f $shim || c23_compat.c -nt $shim ]]; then
    mkdir -p build
    cc -O2 -Wall -Wextra -shared -fPIC -o "$shim.tmp" c23_compat.c
    mv "$shim.tmp" "$shim"
    fresh=1
fi

for major in 2 3; do
    (
        cd "v$major"
        loaded=$fresh
        if npm_modules_stale; then
            npm_install_locked "the SurrealDB $major.x engine"
            loaded=1
        fi
        # After a change, check that the engine module actually loads here
        # (with the shim, as start.sh preloads it).
        if [[ $loaded == 1 ]]; then
            LD_PRELOAD="$here/$shim" node -e 'import("@surrealdb/node").catch((e) => { console.error(e.cause ?? e); process.exit(1); })' ||
                die "the SurrealDB $major.x engine module does not load"
        fi
    )
done
