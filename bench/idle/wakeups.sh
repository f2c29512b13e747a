#!/usr/bin/env bash
# Counts how often each thread of a running Kestivar wakes up, stopped and
# running with no traffic: the context switches of /proc/PID/task/*/status over
# a few seconds, per second. The real window under Xvfb, on a private JACK
# server (dummy backend, 64 frames at 48 kHz: 750 cycles a second) with a MIDI
# source and sink to list.
#
#   bench/idle/wakeups.sh [build-folder] [seconds]   (default: build, 5)
#
# Needs: xvfb, xdotool, jackd2 (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-5}
program=$build/app/kestivar
[ -x "$program" ] || { echo "wakeups.sh: build $program first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

export JACK_DEFAULT_SERVER="kestivar-wakeups-$$"
jackd --no-realtime -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1
jack_midi_dump >/dev/null 2>&1 &  # a sink to list and open
pids+=($!)
jack_midiseq Keyboard 48000 >/dev/null 2>&1 &  # a source that plays nothing
pids+=($!)
sleep 1

export XDG_CONFIG_HOME="$work/config"
"$program" 2>"$work/kestivar.log" &
app=$!
pids+=($app)
window=$(xdotool search --sync --name '^vk :: Kestivar$' | head -n 1)
xdotool windowfocus --sync "$window"
sleep 2

# Prints "thread-id name switches" for every thread of the program.
snapshot() {
    for task in /proc/"$app"/task/*; do
        [ -r "$task/status" ] || continue
        awk -v id="${task##*/}" '
            /^Name:/ { name = $2 }
            /^voluntary_ctxt_switches:/ { v = $2 }
            /^nonvoluntary_ctxt_switches:/ { n = $2 }
            END { print id, name, v + n }' "$task/status"
    done
}

measure() {  # label
    snapshot >"$work/before"
    sleep "$seconds"
    snapshot >"$work/after"
    echo "$1 (wake-ups per second over $seconds s):"
    join <(sort "$work/before") <(sort "$work/after") |
        awk -v s="$seconds" '{ rate = ($5 - $3) / s; total += rate
                               printf "  %-16s %8.1f\n", $2, rate }
                             END { printf "  %-16s %8.1f\n", "all threads", total }'
}

measure "stopped"
xdotool key --clearmodifiers alt+s
sleep 2
measure "running, no traffic"
