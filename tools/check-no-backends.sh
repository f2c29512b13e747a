#!/usr/bin/env bash
# Checks a build with neither the JACK nor the ALSA driver: the program lists
# no backend and refuses each named one, and the window starts on the driver
# with no devices.
#   check-no-backends.sh PROGRAM
set -uo pipefail
program=$1
fail() { echo "check-no-backends: $*" >&2; exit 1; }

out=$("$program" --list 2>&1) || fail "--list exited with $?: $out"
[ "$out" = "No MIDI backend: neither a JACK server nor the ALSA sequencer answers." ] ||
  fail "--list said: $out"
for driver in jack alsa; do
  out=$("$program" --list --driver=$driver 2>&1)
  status=$?
  [ "$status" = 1 ] || fail "--driver=$driver exited with $status"
  [ "$out" = "kestivar: cannot use the $driver driver: this build has no $driver driver" ] ||
    fail "--driver=$driver said: $out"
done

# The window comes up and stays up until it is told to end (timeout's 124).
out=$(QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$program" 2>&1)
status=$?
[ "$status" = 124 ] || fail "the window ended on its own with $status: $out"
echo "Without backends: --list, --driver and the window behave."
