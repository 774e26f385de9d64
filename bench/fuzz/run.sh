#!/usr/bin/env bash
# Builds the fuzz targets (the CMake preset "fuzz": clang, libFuzzer, AddressSanitizer, UBSan;
# Ninja rebuilds what changed), seeds each from the tests' fixtures and runs them one after the
# other: first looking for memory errors and undefined behaviour, then once more over
# the corpus the run left with leak detection on. Fails on any crash, leak or UBSan report; the
# input that caused it is kept as WORKDIR/TARGET-crash-* (or leak-*, timeout-*).
#
# bench/fuzz/run.sh [BUDGET] [WORKDIR] [TARGET...]
#   BUDGET  executions per target (default 10,000,000), or a time per target such as 10s or 30m
#   TARGET  api_answers offline_index version service_requests signature (default: all)
# One line per target goes to WORKDIR/summary.txt: executions, seconds, executions per second,
# coverage edges, corpus size (libFuzzer's, and the files in the directory), result.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
budget="${1:-10000000}"
work="${2:-$root/build/fuzz}"
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(api_answers offline_index version service_requests signature)
work="$(mkdir -p "$work" && cd "$work" && pwd)"

case "$budget" in
  *s) limit=(-max_total_time="${budget%s}") ;;
  *m) limit=(-max_total_time="$((${budget%m} * 60))") ;;
  *) limit=(-runs="$budget") ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset fuzz "${launcher[@]}" >/dev/null
${ORVANTA_BUILD_LOCK:+flock "$ORVANTA_BUILD_LOCK"} \
  cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
bin="$root/build/fuzz-targets/bench/fuzz"

signature_seeds() { # corpus: the update tests' signature fixtures (seeds.py)
  local fixtures="$work/fixtures"
  [ -f "$fixtures/stamp" ] || bash "$root/tests/update/make_fixtures.sh" "$fixtures" >/dev/null
  python3 -B "$root/bench/fuzz/seeds.py" signature "$1" "$fixtures" >/dev/null
  export SIGNATURE_FUZZ_ANCHOR="$fixtures/ca.pem"
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=quarantine_size_mb=64
# The Qt targets keep their preferences and response cache in a temporary directory; in memory
# the cache's synced writes cost little.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
status=0
for target in "${targets[@]}"; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  if [ "$target" = signature ]; then
    signature_seeds "$corpus"
  else
    python3 -B "$root/bench/fuzz/seeds.py" "$target" "$corpus" >/dev/null
  fi
  log="$work/$target.log"
  start=$(date +%s)
  # Leaks are looked for in the second pass: Qt and OpenSSL fill caches lazily, and a leak scan
  # after nearly every input would make the search itself a hundred times slower.
  result=ok
  (cd "$work" && "$bin/${target}_fuzz" "${limit[@]}" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$work/$target-" "$corpus") \
    >"$log" 2>&1 || result=crash
  seconds=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  # libFuzzer's own count: the inputs that each add coverage (the directory also keeps seeds and
  # inputs later made redundant).
  active=$(grep -o 'corp: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$result" = ok ]; then
    (cd "$work" && "$bin/${target}_fuzz" -runs=0 -detect_leaks=1 -artifact_prefix="$work/$target-" \
      "$corpus") >"$work/$target-leaks.log" 2>&1 || result=leak
  fi
  inputs=$(find "$corpus" -type f | wc -l)
  line="$target executions=${executions:-?} seconds=$seconds exec/s=$(( ${executions:-0} / (seconds > 0 ? seconds : 1) )) edges=${edges:-?} corpus=${active:-?} files=$inputs result=$result"
  echo "$line" | tee -a "$work/summary.txt"
  if [ "$result" != ok ]; then
    status=1
    tail -n 40 "$log" "$work/$target-leaks.log" 2>/dev/null || true
  fi
done
exit "$status"
