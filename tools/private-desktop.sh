# Sourced by the scripts that run the real window: a scratch folder, a display
# (Xvfb) and a JACK server (dummy backend at 48 kHz) of their own, and settings
# of their own, all gone when the script exits.
#
#   private_desktop NAME FRAMES   sets work, DISPLAY, JACK_DEFAULT_SERVER,
#                                 XDG_CONFIG_HOME and jack_run (the prefix for
#                                 JACK programs); add to pids what else runs.
#
# KESTIVAR_TEST_SERVER=pipewire starts a private PipeWire daemon instead of
# jackd2.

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
    if [ "${KESTIVAR_TEST_SERVER:-}" = pipewire ]; then
        # A private PipeWire daemon: its own runtime folder, the dummy driver,
        # no session manager, D-Bus or audio device; JACK programs reach it
        # under pw-jack (run them with $jack_run).
        export XDG_RUNTIME_DIR="$work/runtime" PIPEWIRE_RUNTIME_DIR="$work/runtime"
        export PIPEWIRE_REMOTE="$JACK_DEFAULT_SERVER"
        mkdir -m 700 "$XDG_RUNTIME_DIR"
        sed -e "s/@NAME@/$PIPEWIRE_REMOTE/g" -e "s/@QUANTUM@/$frames/g" \
            tests/jack/pipewire-server.conf >"$work/pipewire.conf"
        jack_run=pw-jack
        pipewire -c "$work/pipewire.conf" >"$work/pipewire.log" 2>&1 &
        pids+=($!)
        for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$PIPEWIRE_REMOTE" ] && break; sleep 0.1; done
    else
        jack_run=
        jackd --no-realtime -d dummy -r 48000 -p "$frames" >"$work/jackd.log" 2>&1 &
        pids+=($!)
        jack_wait -w -t 10 >/dev/null 2>&1
    fi

    export XDG_CONFIG_HOME="$work/config"
}
