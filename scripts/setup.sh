#!/usr/bin/env bash
# Installs everything building and testing need on Debian 12 (run as root).
# Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev, file, man-db and lintian build and check the Debian package, zsh
# and fish try its completions; strace, time and python3 serve the
# benchmarks; openssl, iproute2, util-linux (unshare), mount and
# ca-certificates serve the Vertex AI test over HTTPS in its own namespace
# (ca-certificates also the download of simdjson's source when a release
# build is configured).
packages=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libsimdjson-dev
          libfmt-dev libicu-dev libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file man-db
          lintian zsh fish curl python3 strace time openssl iproute2 util-linux mount
          ca-certificates)
# Node.js runs the local test peers; a machine may already have its own build.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

source scripts/lib/packages.sh
ensure_packages setup "${packages[@]}"

bash tests/peers/surreal/install.sh
bash tests/peers/joplin/install.sh
bash tests/peers/vertex/install.sh
bash tests/mcp/install.sh
