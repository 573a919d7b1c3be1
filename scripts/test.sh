#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the built binary as a
# process, and the adapters against the real SurrealDB engine and the real
# Joplin Data API. The peers are started by the test run itself and always
# stopped at its end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# One configured, built and tested tree per preset. The peers are started and
# stopped by each test run itself; the trap is the safety net for an
# interrupted run.
state_dirs=()
trap 'for s in "${state_dirs[@]}"; do bash tests/peers/peers.sh stop "$s" >/dev/null 2>&1 || true; done' EXIT
suite() {
  local preset=$1
  shift
  echo "== $preset"
  state_dirs+=("build/$preset/peers")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # The Debian package of a release build, checked unpacked (nothing is
  # installed), and the README's examples against the demo data.
  if [[ $preset == release ]]; then
    bash scripts/check-package.sh "build/$preset"
    python3 scripts/check-readme.py "build/$preset"
  fi
  ctest --preset "$preset" -j2 "$@"
}

# Sanitizer runs first: the release run's summary closes the output.
# AddressSanitizer + UBSan over every suite; ThreadSanitizer over everything
# that runs threads or child processes (tests/CMakeLists.txt sets the labels).
# The MCP clients (label mcp) drive the release binary: the server's own
# threads are covered by its C++ tests under both sanitizers.
if [[ ${TAVRO_SANITIZERS:-1} == 1 ]]; then
  suite asan -LE 'hang|mcp'
  suite tsan -LE 'hang|durability|plain|mcp'
fi
# A short run of every fuzz target (clang 19, ASan + UBSan) against the seeds.
if [[ ${TAVRO_FUZZ_SECONDS:-10} != 0 ]]; then bash scripts/fuzz.sh "${TAVRO_FUZZ_SECONDS:-10}"; fi
suite "${TAVRO_PRESET:-release}"
