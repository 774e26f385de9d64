# Services the tests and the demo need, started for one run and stopped by process id.
# Source this file; call the start_* functions; stop_services runs on exit.

_service_pids=()
_service_dirs=()

stop_services() {
  local pid
  for pid in "${_service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${_service_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  _service_pids=()
  local dir
  for dir in "${_service_dirs[@]}"; do
    rm -rf "$dir"
  done
  _service_dirs=()
}
trap stop_services EXIT

_service_tmpdir() {
  local dir
  dir="$(mktemp -d /tmp/orvanta-services.XXXXXX)"
  _service_dirs+=("$dir")
  echo "$dir"
}

_wait_for() { # seconds, command...
  local limit=$1; shift
  local i
  for ((i = 0; i < limit * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A private runtime directory, needed by D-Bus, the keyring and PulseAudio.
start_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
    XDG_RUNTIME_DIR="$(_service_tmpdir)"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
  fi
}

# A D-Bus session bus with an unlocked gnome-keyring (Secret Service) on it.
start_dbus_keyring() {
  start_runtime_dir
  local dir
  dir="$(_service_tmpdir)"
  local address="unix:path=$dir/bus"
  dbus-daemon --session --nofork --nopidfile --address="$address" >/dev/null 2>&1 &
  _service_pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS="$address"
  _wait_for 10 test -S "$dir/bus" || { echo "services: D-Bus did not start" >&2; return 1; }

  mkdir -p "$dir/keyring-data"
  # The keyring lives in a throw-away directory, unlocked with a throw-away password.
  printf 'orvanta-test' | XDG_DATA_HOME="$dir/keyring-data" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  _service_pids+=($!)
  _wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
    || { echo "services: gnome-keyring did not start" >&2; return 1; }
  _wait_for 10 sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'" \
    || { echo "services: gnome-keyring did not claim the Secret Service" >&2; return 1; }
}

# A virtual X display.
start_xvfb() {
  local display=${1:-:97}
  # -noreset: the server would otherwise reset whenever its last client leaves, and a program
  # connecting at that moment (the next test's window) is refused.
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  _service_pids+=($!)
  export DISPLAY="$display"
  _wait_for 10 xdpyinfo -display "$display" || { echo "services: Xvfb did not start" >&2; return 1; }
}

# PulseAudio with a null sink as the default output; record it from "orvanta_null.monitor".
start_pulseaudio() {
  start_runtime_dir
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=orvanta_null rate=44100 channels=2" \
    --load="module-native-protocol-unix" \
    --load="module-always-sink" >/dev/null 2>&1 &
  _service_pids+=($!)
  _wait_for 10 pactl info || { echo "services: PulseAudio did not start" >&2; return 1; }
  pactl set-default-sink orvanta_null >/dev/null
}
