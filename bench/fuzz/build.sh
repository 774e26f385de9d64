#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) apart from the CMake
# build: each target compiles the readers it fuzzes and what they link against, with Qt and the
# other system libraries from pkg-config (uninstrumented). Objects are shared between targets and
# rebuilt when their source or a header changes (ccache makes that cheap when it is installed).
#
# bench/fuzz/build.sh WORKDIR [TARGET...]   all targets when none is named
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$1"
shift
mkdir -p "$work/obj" "$work/moc"

launcher=()
command -v ccache >/dev/null && launcher=(ccache)
qt_modules=(Qt6Core Qt6Network Qt6Gui Qt6Qml Qt6Quick Qt6Concurrent)
# clang 14 cannot emit UBSan's function-type check for coroutines ("Cannot represent a
# difference across sections"); every other UBSan check stays on.
sanitize=(-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
cxxflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fPIC "${sanitize[@]}"
  -I"$root/src" -I"$root/tests/support" -I"$root/server" -I"$root/tests/server" -I"$root/bench/fuzz" -I"$work/moc"
  -I/usr/include/qcoro6 -I/usr/include/qcoro6/qcoro -I/usr/include/qcoro6/QCoro
  $(pkg-config --cflags "${qt_modules[@]}" cpp-httplib 2>/dev/null || pkg-config --cflags "${qt_modules[@]}"))
moc="$(pkg-config --variable=libexecdir Qt6Core)/moc"

# Sources of each target (paths from the repository root); headers with Q_OBJECT get a moc.
common_qt=(bench/fuzz/fuzz_support.cpp tests/support/test_environment.cpp
  src/store/app_paths.cpp src/store/preferences.cpp src/store/secure_store.cpp
  src/store/store_log.cpp src/store/device.cpp src/core/redirect_chain.cpp src/store/offline.cpp
  src/core/json_nesting.cpp
  src/api/api.cpp src/api/api_log.cpp src/api/records.cpp src/api/transition_plan.cpp)
# The real network client, for the targets that read no answer through it.
network=(src/api/http_client.cpp src/api/http_stream.cpp src/api/file_download.cpp)
declare -A sources mocs libs
sources[api_answers]="${common_qt[*]} src/core/detached.cpp bench/fuzz/fuzz_transport.cpp src/api/api_account.cpp src/api/api_catalogue.cpp
  src/api/api_editing.cpp src/api/api_transition.cpp bench/fuzz/api_answers_fuzz.cpp"
mocs[api_answers]="src/store/offline.h"
libs[api_answers]="qt"

sources[offline_index]="${common_qt[*]} ${network[*]} src/offline/offline_log.cpp
  src/offline/offline_records.cpp src/offline/offline_library.cpp src/offline/track_download.cpp
  src/offline/offline_source.cpp bench/fuzz/offline_index_fuzz.cpp"
mocs[offline_index]="src/store/offline.h src/offline/offline_library.h src/offline/offline_records.h"
libs[offline_index]="qt"

sources[version]="${common_qt[*]} ${network[*]} src/core/detached.cpp src/services/root_bridge.cpp
  src/update/update_log.cpp src/update/update_check.cpp src/update/update_install.cpp
  src/update/installer_verifier.cpp src/update/installer_launcher.cpp
  src/update/code_signature.cpp bench/fuzz/version_fuzz.cpp"
mocs[version]="src/store/offline.h src/services/root_bridge.h src/update/update_check.h"
libs[version]="qt"

# The demo service without its executable's main, started by the target itself.
server_sources=$(cd "$root" && ls server/*.cpp | grep -v '^server/main.cpp$' | tr '\n' ' ')
sources[service_requests]="$server_sources tests/server/service_fixture.cpp
  bench/fuzz/service_requests_fuzz.cpp"
ffmpeg=(libavformat libavcodec libavutil libswresample libavfilter)
libs[service_requests]="$(pkg-config --libs Qt6Core cpp-httplib "${ffmpeg[@]}") -lsqlite3 -lcrypto -lpthread"

sources[signature]="src/update/code_signature.cpp bench/fuzz/signature_fuzz.cpp"
libs[signature]="-lcrypto"

all_targets=(api_answers offline_index version service_requests signature)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

object_of() { # source path -> object path
  local rel="${1%.*}"
  echo "$work/obj/${rel//\//_}.o"
}

compile() { # source
  local src="$root/$1" obj
  obj="$(object_of "$1")"
  # Rebuilt when the source or any header of the tree is newer than the object.
  if [ -f "$obj" ] && [ -z "$(find "$src" "$root/src" "$root/server" "$root/bench/fuzz" \
      "$root/tests/support" -name '*.h' -newer "$obj" -o -path "$src" -newer "$obj" | head -n 1)" ]; then
    return
  fi
  local extra=()
  # The service's sample generators run for minutes of audio: optimised, as in the CMake build.
  case "$1" in server/audio_synth.cpp | server/audio_analysis.cpp | server/cover_art.cpp) extra=(-O2) ;; esac
  if [ "$1" = server/service_options.cpp ]; then
    # The command line, not outside data: clang 14 cannot build it (an optional of a nested
    # struct with member initialisers), so it is built with g++, uninstrumented.
    "${launcher[@]}" g++ -std=c++20 -O1 -g -fPIC -I"$root/server" \
      $(pkg-config --cflags cpp-httplib) -c "$src" -o "$obj"
    return
  fi
  "${launcher[@]}" clang++ "${cxxflags[@]}" "${extra[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
}

for target in "${targets[@]}"; do
  objects=()
  for header in ${mocs[$target]:-}; do
    out="$work/moc/moc_$(basename "${header%.h}").cpp"
    [ "$out" -nt "$root/$header" ] || "$moc" "$root/$header" -o "$out"
    objects+=("$out")
  done
  pids=()
  for src in ${sources[$target]}; do
    compile "$src" &
    pids+=($!)
    # Two compilers at a time: the machine is shared.
    if [ "${#pids[@]}" -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
    objects+=("$(object_of "$src")")
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  link=()
  if [ "${libs[$target]:-}" = qt ]; then
    link=($(pkg-config --libs "${qt_modules[@]}") -lQCoro6Core -lQCoro6Network
      -lqt6keychain -lcrypto)
  else
    link=(${libs[$target]:-})
  fi
  for i in "${!objects[@]}"; do
    case "${objects[$i]}" in *.cpp) # moc output: compiled here, it is small
      obj="$work/obj/$(basename "${objects[$i]%.cpp}").o"
      [ "$obj" -nt "${objects[$i]}" ] || "${launcher[@]}" clang++ "${cxxflags[@]}" -c "${objects[$i]}" -o "$obj"
      objects[$i]="$obj" ;;
    esac
  done
  clang++ "${sanitize[@]}" -fsanitize=fuzzer "${objects[@]}" "${link[@]}" -o "$work/${target}_fuzz"
  echo "built $work/${target}_fuzz"
done
