#!/bin/sh
# Runs the ALSA test executable where a sequencer is: here when /dev/snd/seq
# exists, else inside the small virtual machine when its runner is present.
# Exit code 77 tells CTest the tests were skipped.
#   run-alsa-tests.sh RUNNER EXECUTABLE [ARGS...]
runner=$1
shift
if [ -e /dev/snd/seq ]; then
  exec "$@"
fi
if [ -x "$runner" ]; then
  exec "$runner" --timeout 600 --env KESTIVAR_ALSA_REQUIRED=1 -- "$@"
fi
echo "SKIPPED: the ALSA sequencer tests need /dev/snd/seq or the VM runner ($runner); neither is here" >&2
exit 77
