#!/usr/bin/env bash
# Builds the signature fuzz target with clang (libFuzzer, AddressSanitizer, UBSan), apart from
# the CMake build, makes its seed corpus from the signature fixtures and runs it.
#
# bench/fuzz/run.sh [RUNS] [WORKDIR]   RUNS defaults to 10,000,000 executions; 0 runs forever.
# A short smoke run: bench/fuzz/run.sh 20000
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-10000000}"
work="${2:-$root/build/fuzz}"
mkdir -p "$work/corpus"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -I"$root/src" \
  "$root/bench/fuzz/signature_fuzz.cpp" "$root/src/update/code_signature.cpp" \
  -lcrypto -o "$work/signature_fuzz"

fixtures="$work/fixtures"
[ -f "$fixtures/stamp" ] || bash "$root/tests/update/make_fixtures.sh" "$fixtures" >/dev/null
# Seeds: every PE fixture behind the Authenticode selector, every detached signature with its
# script behind the detached one.
python3 - "$fixtures" "$work/corpus" <<'PY'
import pathlib, sys
fixtures, corpus = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for exe in fixtures.glob("*.exe"):
    (corpus / ("pe-" + exe.name)).write_bytes(b"\x00" + exe.read_bytes())
for sig in fixtures.glob("*.p7s"):
    script = fixtures / sig.name[:-4]
    der = sig.read_bytes()
    (corpus / ("cms-" + sig.name)).write_bytes(
        b"\x01" + len(der).to_bytes(2, "little") + der + script.read_bytes())
PY

export SIGNATURE_FUZZ_ANCHOR="$fixtures/ca.pem"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=quarantine_size_mb=64
cd "$work"
# OpenSSL fills its caches lazily, so nearly every input would start a full leak scan (a
# hundred times slower): the run looks for memory errors and undefined behaviour, and the
# corpus it leaves is then run once more with leak checks.
./signature_fuzz -runs="$runs" -max_len=16384 -print_final_stats=1 -rss_limit_mb=2048 \
  -timeout=10 -detect_leaks=0 corpus
echo "leak check over $(ls corpus | wc -l) corpus inputs"
./signature_fuzz -detect_leaks=1 -runs=0 corpus 2>&1 | tail -n 3
