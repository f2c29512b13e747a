#!/usr/bin/env bash
# Counts how often each thread of a running Kestivar wakes up, stopped and
# running with no traffic: the context switches of /proc/PID/task/*/status over
# a few seconds, per second. The real window under Xvfb, on a private JACK
# server (dummy backend, 64 frames at 48 kHz: 750 cycles a second) with a MIDI
# source and sink to list.
#
#   bench/idle/wakeups.sh [build-folder] [seconds] [frames] [headless]
#                                      (default: build, 5, 64, the window)
#
# With "headless", the program runs as `kestivar --headless` with DISPLAY
# unset: first waiting for an input that is not there (both ports closed),
# then forwarding from the source to the sink with no traffic.
#
# KESTIVAR_TEST_SERVER=pipewire runs it on a private PipeWire daemon under
# pw-jack instead. Needs: xvfb, xdotool, jackd2 or pipewire-jack (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-5}
frames=${3:-64}
mode=${4:-window}
program=$build/app/kestivar
[ -x "$program" ] || { echo "wakeups.sh: build $program first" >&2; exit 1; }

source tools/private-desktop.sh
private_desktop wakeups "$frames"
# PipeWire's JACK reads the rules the package installs from the program's
# configuration folders too: the private one gets them.
mkdir -p "$XDG_CONFIG_HOME/pipewire/jack.conf.d"
cp packaging/pipewire/kestivar.conf "$XDG_CONFIG_HOME/pipewire/jack.conf.d/"
$jack_run jack_midi_dump >/dev/null 2>&1 &  # a sink to list and open
pids+=($!)
# A source that plays nothing while measured: one note in a loop of about
# 11.5 hours, at its end (jack_midiseq wants at least one note).
$jack_run jack_midiseq Keyboard 2000000000 1999999999 60 1 >/dev/null 2>&1 &
pids+=($!)
sleep 1

if [ "$mode" = headless ]; then
    # Devices asked for by names nobody has: both ports stay closed.
    $jack_run env -u DISPLAY "$program" --headless --input=nobody:out --output=nobody:in \
        2>"$work/kestivar.log" &
    app=$!
    pids+=($app)
    for _ in $(seq 100); do grep -q 'I/O Status' "$work/kestivar.log" && break; sleep 0.1; done
else
    $jack_run "$program" 2>"$work/kestivar.log" &
    app=$!
    pids+=($app)
    window=$(xdotool search --sync --name '^vk :: Kestivar$' | head -n 1)
    xdotool windowfocus --sync "$window"
fi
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
                               printf "  %-16s %-8s %8.1f\n", $2, $1, rate }
                             END { printf "  %-25s %8.1f\n", "all threads", total }'
}

if [ "$mode" = headless ]; then
    measure "headless, waiting for its devices (both ports closed)"
    kill -TERM "$app"
    wait "$app" || true
    $jack_run env -u DISPLAY "$program" --headless --input=0 --output=0 2>"$work/kestivar.log" &
    app=$!
    pids+=($app)
    for _ in $(seq 100); do grep -q 'I/O Status: opened' "$work/kestivar.log" && break; sleep 0.1; done
    sleep 2
    measure "headless, running, no traffic"
    cat "$work/kestivar.log"
else
    measure "stopped"
    xdotool key --clearmodifiers alt+s
    sleep 2
    measure "running, no traffic"
fi
if [ -n "${KESTIVAR_IDLE_STACKS:-}" ]; then  # where each thread waits
    for task in /proc/"$app"/task/*; do echo "${task##*/}: $(tr '\0' ' ' <"$task/comm") $(cat "$task/wchan")"; done
fi
