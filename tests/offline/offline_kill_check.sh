#!/usr/bin/env bash
# Kills the offline library with SIGKILL at random moments while it downloads tracks and saves
# its index, and after each kill checks, as the next start would see it, that the index loads,
# every completed download is still recorded and plays, and no partial file is served as a track.
# Usage: tests/offline/offline_kill_check.sh OFFLINE_CRASH_CHECK [runs]
#   OFFLINE_CRASH_CHECK  the built tool (build/PRESET/tests/offline/offline_crash_check)
set -euo pipefail
tool="$1"
runs="${2:-50}"
work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=20" -ac 2 -b:a 128k "$work/track.mp3"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QT_LOGGING_RULES="orvanta.*.debug=false;orvanta.*.info=false"
log="$work/done.log"
: > "$log"

failed=0
for run in $(seq 1 "$runs"); do
  "$tool" run "$work/track.mp3" >> "$log" 2>> "$work/run.err" &
  pid=$!
  # Between 0.5 and 3.5 s after the start: several downloads and many index saves by then.
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.5 + (r % 3000) / 1000 }')"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  if report="$("$tool" verify "$work/track.mp3" "$log" 2> "$work/verify.err")"; then
    echo "run $run: ok: $(tail -n 1 <<< "$report")"
  else
    failed=$((failed + 1))
    echo "run $run: FAILED"
    echo "$report"
  fi
done
echo "kill check: $runs runs, $failed failed, $(grep -c '^DONE' "$log") completed downloads logged"
[ "$failed" -eq 0 ]
