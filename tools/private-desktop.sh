# Sourced by the scripts that run the real window: a scratch folder, a display
# (Xvfb) and a JACK server (dummy backend at 48 kHz) of their own, and settings
# of their own, all gone when the script exits.
#
#   private_desktop NAME FRAMES   sets work, DISPLAY, JACK_DEFAULT_SERVER and
#                                 XDG_CONFIG_HOME; add to pids what else runs.

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

private_desktop() {
    local name=$1 frames=$2
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$work/display")"

    export JACK_DEFAULT_SERVER="kestivar-$name-$$"
    jackd --no-realtime -d dummy -r 48000 -p "$frames" >"$work/jackd.log" 2>&1 &
    pids+=($!)
    jack_wait -w -t 10 >/dev/null 2>&1

    export XDG_CONFIG_HOME="$work/config"
}
