#!/usr/bin/env bash
# Builds Kestivar and runs every test: unit, window (offscreen), JACK (a
# private server the tests start), ALSA (inside a small virtual machine when
# this kernel has no sequencer), then the suites again under sanitizers.
#   tools/test.sh          everything: the README's test command and CI's
#   tools/test.sh --quick  format, one build, the unit and window tests (minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: tools/test.sh [--quick]" >&2; exit 2 ;;
esac

bash tools/deps.sh build

# The ALSA tests run inside a small virtual machine where this kernel has no
# sequencer; prepare it once here rather than inside a test's time limit.
vm=$root/../shared/alsa-vm/run-in-alsa-vm.sh
if [ "$quick" = 0 ] && [ ! -e /dev/snd/seq ] && [ -x "$vm" ]; then
  echo "== Preparing the ALSA test machine"
  bash "$vm" --setup >/dev/null
fi

# A JACK test server killed on purpose (the fault tests) leaves its socket,
# semaphores, shared memory and its entry in JACK's registry behind. Only our
# own test servers' names (kestivar-test-0 to -6, tests/jack/JackServer.cpp)
# are cleared, each while no test holds that name's lock: the same-named
# server is started once and stopped cleanly, and libjack frees what the dead
# one left. JACK's shared registry itself and whatever other servers own (a
# user's JACK or PipeWire) are left alone. Done before the tests and after.
clear_test_servers() {
  for k in 0 1 2 3 4 5 6; do
    compgen -G "/dev/shm/jack_kestivar-test-${k}_*" >/dev/null ||
      compgen -G "/dev/shm/jack_sem.*_kestivar-test-${k}_*" >/dev/null || continue
    flock -n "/tmp/kestivar-jack-test-$k.lock" sh -c '
      JACK_NO_AUDIO_RESERVATION=1 jackd -n "kestivar-test-$1" --no-realtime -d dummy \
        >/dev/null 2>&1 &
      pid=$!
      jack_wait -s "kestivar-test-$1" -w -t 10 >/dev/null 2>&1
      kill -TERM "$pid"; wait "$pid"
      rm -f /dev/shm/jack_kestivar-test-"$1"_* /dev/shm/jack_sem.*_kestivar-test-"$1"_*' \
      sh "$k" || true
  done
}
clear_test_servers

jobs=$(nproc)
ctest_args=()
[ "$quick" = 0 ] || ctest_args=(-L '^(unit|registry|window)$')
build_suite() {  # name, cmake options...
  local dir=$root/build-ci-$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DKESTIVAR_WERROR=ON "$@" >/dev/null
  ninja -C "$dir" -j"$jobs"
}
test_suite() {  # name
  local dir=$root/build-ci-$1
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 600 \
    "${ctest_args[@]}")
  if [ -f "$dir/tests/reliability/soak-figures.txt" ]; then cat "$dir/tests/reliability/soak-figures.txt"; fi
}
sanitizers=${KESTIVAR_SANITIZERS:-1}
fuzz_seconds=${KESTIVAR_FUZZ_SECONDS:-60}
[ "$quick" = 0 ] || { sanitizers=0; fuzz_seconds=0; }
fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-ci-fuzz" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTIVAR_FUZZ=ON -DKESTIVAR_BUILD_TESTS=OFF \
    -DKESTIVAR_BUILD_BENCH=OFF -DKESTIVAR_WITH_GUI=OFF >/dev/null
  ninja -C "$root/build-ci-fuzz" -j"$jobs"
}
# The next suite's build runs at the lowest priority, in a session of its
# own, while jackd2's tests before it run (mostly waiting on servers and
# cycles; jackd2 tells every cycle it drops); its output is shown once it is
# waited for. One at a time.
export root jobs
export -f build_suite fuzz_build
behind_pid=
behind_log=
build_behind() {  # build_suite or fuzz_build, and its arguments
  behind_log=$(mktemp)
  setsid -w nice -n 19 bash -c '"$@"' build "$@" >"$behind_log" 2>&1 &
  behind_pid=$!
}
wait_behind() {
  local status=0
  wait "$behind_pid" || status=$?
  behind_pid=
  cat "$behind_log"
  rm -f "$behind_log"
  [ "$status" = 0 ] || { echo "the build above failed" >&2; exit "$status"; }
}
on_exit() {
  if [ -n "$behind_pid" ]; then kill -- -"$behind_pid" 2>/dev/null || kill "$behind_pid" 2>/dev/null || true; fi
  clear_test_servers
}
trap on_exit EXIT
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DKESTIVAR_SANITIZE=address -DKESTIVAR_BUILD_BENCH=OFF)
tsan_options=(-DCMAKE_BUILD_TYPE=Debug -DKESTIVAR_SANITIZE=thread -DKESTIVAR_BUILD_BENCH=OFF)

echo "== Format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== Build and test"
build_suite main -DCMAKE_BUILD_TYPE=RelWithDebInfo
[ "$sanitizers" = 0 ] || build_behind build_suite asan "${asan_options[@]}"
test_suite main

# clang-tidy's checks (.clang-tidy) on the device layer, the settings file and
# the port components: the sources without Qt, quick to analyse.
echo "== clang-tidy"
git ls-files 'platform/mmsystem/*.cpp' 'platform/registry/*.cpp' 'midi/*.cpp' |
  xargs -P"$jobs" -n4 clang-tidy -p "$root/build-ci-main" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-sign-conversion 2>/dev/null

if [ "$quick" = 1 ]; then
  echo "Quick tests passed (the whole command: bash tools/test.sh)."
  exit 0
fi

# Both backends left out: the stubs build, and the program starts on the
# driver with no devices and says so.
echo "== Without backends"
dir=$root/build-ci-nobackend
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTIVAR_WERROR=ON \
  -DKESTIVAR_WITH_JACK=OFF -DKESTIVAR_WITH_ALSA=OFF -DKESTIVAR_BUILD_TESTS=OFF \
  -DKESTIVAR_BUILD_BENCH=OFF >/dev/null
ninja -C "$dir" -j"$jobs" kestivar
bash tools/check-no-backends.sh "$dir/app/kestivar"

# The JACK suites once more against PipeWire's JACK: each test's server is a
# private pipewire daemon (tests/jack/JackServer.cpp), the tests run under
# pw-jack so they load PipeWire's libjack. Plain build only. Nothing is built
# meanwhile: PipeWire drops a late client's cycle without telling anyone, so
# its tests cannot tell such a loss from one of ours.
[ -z "$behind_pid" ] || { echo "== The AddressSanitizer build"; wait_behind; }
echo "== JACK tests on PipeWire"
pw_start=$SECONDS
(cd "$root/build-ci-main" &&
  export KESTIVAR_TEST_SERVER=pipewire QT_QPA_PLATFORM=offscreen &&
  pw-jack ctest --output-on-failure -j"$jobs" --timeout 600 -L jack &&
  pw-jack ctest --output-on-failure -j"$jobs" --timeout 600 -L reliability \
    -R '^(WindowJackTest|JackSoakTest)\.')
echo "PipeWire run: $((SECONDS - pw_start)) s"

if [ "$sanitizers" = 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  build_behind build_suite tsan "${tsan_options[@]}"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 test_suite asan
  echo "== ThreadSanitizer"
  wait_behind
  [ "$fuzz_seconds" = 0 ] || build_behind fuzz_build
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
    test_suite tsan
fi
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== Fuzzing, $fuzz_seconds s a target"
  dir=$root/build-ci-fuzz
  if [ -n "$behind_pid" ]; then wait_behind; else fuzz_build; fi
  # The targets run side by side, as many at a time as there are cores; each
  # one's log is shown once it has ended.
  fuzz_one() {  # fuzzer, work folder
    local name seeds status=0
    name=$(basename "$1")
    seeds=$root/fuzz/corpus/${name#fuzz_}
    "$1" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 "$2" "$seeds" >"$2.log" 2>&1 || status=$?
    echo "$status" >"$2.status"
  }
  fuzzers=()
  for fuzzer in "$dir"/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
  done
  works=()
  for ((i = 0; i < ${#fuzzers[@]}; i += jobs)); do
    for fuzzer in "${fuzzers[@]:i:jobs}"; do
      work=$(mktemp -d)
      works+=("$work")
      fuzz_one "$fuzzer" "$work" &
    done
    wait
  done
  failed=0
  for ((i = 0; i < ${#fuzzers[@]}; i++)); do
    work=${works[i]}
    echo "-- $(basename "${fuzzers[i]}")"
    grep -E '^stat::number_of_executed_units' "$work.log" || true
    if [ "$(cat "$work.status")" -ne 0 ]; then
      tail -n 60 "$work.log"
      echo "$(basename "${fuzzers[i]}") found a failure; the input that caused it is in $(pwd)"
      failed=1
    else
      rm -rf "$work" "$work.log" "$work.status"
    fi
  done
  [ "$failed" = 0 ] || exit 1
fi
echo "All test suites passed."
