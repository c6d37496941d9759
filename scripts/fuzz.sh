#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build: first its kept regression inputs, then a bounded
# fuzzing session seeded from its corpus. A crash, a leak or a failed property fails the run; the
# input is kept under <build>/fuzz-artifacts/<target>/ (commit it to fuzz/regressions/<target>/).
# Usage: scripts/fuzz.sh <fuzz build dir> [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-${FUZZ_SECONDS:-60}}
status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  artifacts="$build/fuzz-artifacts/$name"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$artifacts" "$work"
  regressions="$root/fuzz/regressions/$name"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $name: regression inputs"
    "$bin" -runs=0 "$regressions"/* >"$artifacts/regressions.log" 2>&1 || {
      tail -40 "$artifacts/regressions.log"; status=1; continue; }
  fi
  echo "== $name: fuzzing for ${seconds}s"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "${seeds[@]}" \
      >"$artifacts/fuzz.log" 2>&1; then
    tail -60 "$artifacts/fuzz.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$artifacts/fuzz.log" || true
  fi
done
exit $status
