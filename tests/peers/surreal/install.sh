#!/usr/bin/env bash
# Installs the SurrealDB test peer: builds the glibc shim and installs the
# pinned engine from package-lock.json. Cheap to re-run: each step is
# skipped when its output is already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

fresh=0
shim=build/libc23_compat.so
if [[ ! -f $shim || c23_compat.c -nt $shim ]]; then
    mkdir -p build
    cc -O2 -Wall -Wextra -shared -fPIC -o "$shim.tmp" c23_compat.c
    mv "$shim.tmp" "$shim"
    fresh=1
fi

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
    fresh=1
fi

# After a change, check that the engine module actually loads here.
if [[ $fresh == 1 ]]; then
    LD_PRELOAD="$here/$shim" node -e 'import("@surrealdb/node").catch((e) => { console.error(e.cause ?? e); process.exit(1); })' ||
        { echo "install.sh: the SurrealDB engine module does not load" >&2; exit 1; }
fi
