#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the built binary as a
# process, and the adapters against the real SurrealDB engine and the real
# Joplin Data API. The peers are started by the test run itself and always
# stopped at its end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
preset=${TAVRO_PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# The Debian package of a release build, checked unpacked (nothing is installed).
if [[ $preset == release ]]; then bash scripts/check-package.sh "build/$preset"; fi

state="build/$preset/peers"
# The test run starts and stops the peers itself; this is the safety net for
# an interrupted run.
trap 'bash tests/peers/peers.sh stop "$state" >/dev/null 2>&1 || true' EXIT
ctest --preset "$preset" -j2
