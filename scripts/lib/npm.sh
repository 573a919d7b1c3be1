# The npm modules of a test peer or client, pinned by the package-lock.json
# of the current folder, for every install.sh that holds one:
#   source scripts/lib/npm.sh
#   need_node                      fails unless node and npm are there
#   if npm_modules_stale; then     node_modules does not match the lock
#       npm_install_locked WHAT    npm ci, no install scripts, quiet
#   fi
# Each install.sh then checks a fresh install its own way.

need_node() {
    command -v node >/dev/null && command -v npm >/dev/null && return 0
    echo "install.sh: node and npm are required" >&2
    exit 1
}

npm_modules_stale() {
    [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]
}

npm_install_locked() {
    echo "install.sh: installing $1 from package-lock.json"
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null && return 0
    echo "install.sh: npm ci failed" >&2
    exit 1
}
