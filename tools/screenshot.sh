#!/usr/bin/env bash
# Shows the real window under Xvfb and saves three screenshots of it to the
# build folder, stopped, running, and running after the synth went away, with
# copies of the last two in docs/kestivar.png and docs/kestivar-unplugged.png. A private JACK server (dummy backend) with two MIDI
# clients gives the window devices to list and a message to show.
#
#   tools/screenshot.sh [build-folder]     (default: build-screenshot)
#
# Needs: xvfb, xdotool, imagemagick, jackd2 (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-screenshot}

for tool in Xvfb xdotool import jackd jack_wait jack_midiseq jack_midi_dump; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DKESTIVAR_BUILD_TESTS=OFF -DKESTIVAR_BUILD_BENCH=OFF >/dev/null
fi
ninja -C "$build" kestivar

# A display and a JACK server of our own, and a keyboard and a synth on it.
source tools/private-desktop.sh
private_desktop screenshot 256
jack_midiseq Keyboard 24000 0 60 8000 12000 63 8000 >/dev/null 2>&1 &
pids+=($!)
jack_midi_dump >/dev/null 2>&1 &
synth=$!
pids+=($synth)
sleep 1

# The program, with settings of its own.
"$build/app/kestivar" 2>"$work/kestivar.log" &
pids+=($!)
window=$(xdotool search --sync --name '^vk :: Kestivar$' | head -n 1)
xdotool windowfocus --sync "$window"
sleep 1
import -window "$window" "$build/kestivar-stopped.png"

xdotool key --clearmodifiers alt+s
sleep 2
import -window "$window" "$build/kestivar-running.png"

# The synth goes away while running: the status says so.
kill "$synth"
sleep 2
import -window "$window" "$build/kestivar-unplugged.png"

cp "$build/kestivar-running.png" docs/kestivar.png
cp "$build/kestivar-unplugged.png" docs/kestivar-unplugged.png
echo "Saved $build/kestivar-{stopped,running,unplugged}.png, docs/kestivar.png and docs/kestivar-unplugged.png"
