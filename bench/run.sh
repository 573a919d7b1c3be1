#!/usr/bin/env bash
# Runs every benchmark against the real peers and prints the comparison
# table (figure, ours, comparison, ratio, goal). Benchmarks, not tests: no
# figure fails the run. Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavro-rag tavro_micro_bench >/dev/null
python3 bench/run.py "$@"
