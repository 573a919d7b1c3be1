#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ (clang 19, ASan + UBSan) and runs each
# one in turn for SECONDS_PER_TARGET seconds (default 10, enough for CI to
# replay the seeds and the kept regressions and explore a little).
#
# Each target works on its own copy of the seeds in build/fuzz/corpus/, which
# grows from run to run; fuzz/corpus/ is never written to. Inputs that crash
# or break an invariant land in build/fuzz/artifacts/<target>/. Exits non-zero
# when any target failed.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi

# clang 19 is the first Debian clang whose <expected> support matches
# libstdc++ 12; llvm brings llvm-symbolizer for readable stacks; the rest is
# what the library itself builds against.
packages=(cmake ninja-build pkg-config libcurl4-openssl-dev libsimdjson-dev libfmt-dev libicu-dev libsqlite3-dev
          clang-19 libclang-rt-19-dev llvm)
source scripts/lib/packages.sh
ensure_packages fuzz "${packages[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target tavro_fuzzers

build=build/fuzz
targets=()
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  targets+=("$name")
done

# Symbolised stack traces, for UBSan reports too; leaks count as failures.
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}

declare -A execs result
failed=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$build/logs"
  if [[ -d fuzz/corpus/$t ]]; then cp -rn "fuzz/corpus/$t/." "$work/"; fi
  # Only the first directory is written to; kept regressions are replayed.
  dirs=("$work")
  if [[ -d fuzz/regressions/$t ]]; then dirs+=("fuzz/regressions/$t"); fi

  echo "fuzz: $t for ${seconds}s"
  rc=0
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs[$t]=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if ((rc == 0)); then
    result[$t]=ok
  else
    result[$t]="FAILED (exit $rc)"
    failed=$((failed + 1))
    echo "fuzz: $t failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
    ls "$artifacts" >&2
  fi
done

echo
printf '%-22s %14s  %s\n' target executions result
for t in "${targets[@]}"; do
  printf '%-22s %14s  %s\n' "$t" "${execs[$t]:-?}" "${result[$t]}"
done
if ((failed)); then
  echo "fuzz: $failed of ${#targets[@]} targets failed; inputs in $build/artifacts/" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure"
