# Installing missing Debian packages, for every set-up script (run as root).
#   source scripts/lib/packages.sh; ensure_packages WHO PACKAGE...
# Does nothing when all are installed; otherwise one apt-get run for the
# missing ones, announced as "WHO: installing …". Fails with apt's reason.
ensure_packages() {
    local who=$1 p
    shift
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "$who: installing ${missing[*]}"
    local log
    log="$(mktemp)"
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        echo "$who: installing ${missing[*]} failed:" >&2
        tail -n 20 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}
