#!/usr/bin/env bash
# Replays a fuzz target's seeds (seeds.py) through its entry point once: what the fuzzer starts
# from must not crash the reader. The quick tier runs it for every target.
# bench/fuzz/replay.sh TARGET DRIVER WORKDIR SIGNATURE_FIXTURES
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
target=$1 driver=$2 work=$3 fixtures=$4
seeds="$work/$target"
rm -rf "$seeds"
if [ "$target" = signature ]; then
  python3 -B "$here/seeds.py" signature "$seeds" "$fixtures"
  export SIGNATURE_FUZZ_ANCHOR="$fixtures/ca.pem"
else
  python3 -B "$here/seeds.py" "$target" "$seeds"
fi
# The Qt targets keep their preferences and response cache in a temporary directory.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
exec "$driver" "$seeds"
