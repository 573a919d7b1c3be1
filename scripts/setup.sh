#!/usr/bin/env bash
# Installs everything building and testing need on Debian 12 (run as root).
# Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev, file and man-db build and check the Debian package; hyperfine,
# strace, time and python3 serve the benchmarks.
packages=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libsimdjson-dev
          libfmt-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file man-db
          curl python3 hyperfine strace time)
# Node.js runs the local test peers; a machine may already have its own build.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash tests/peers/surreal/install.sh
bash tests/peers/joplin/install.sh
