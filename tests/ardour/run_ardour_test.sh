#!/usr/bin/env bash
# Kelvra in a real DAW: Debian 12's Ardour 7, driven headless.
#
#   run_ardour_test.sh /abs/path/Kelvra.vst3 /abs/artefact-dir
#   KELVRA_PLUGIN_TYPE=LV2 run_ardour_test.sh /abs/path/Kelvra.lv2 /abs/artefact-dir
#
# STEP 1 (record)  new 48 kHz session, stereo track with Kelvra inserted,
#                  record the Dummy backend's noise through it, export with
#                  ardour7-export: the export must equal the recording bit
#                  for bit.
# STEP 2 (reload)  reload the saved session in a fresh Ardour process: the
#                  plug-in's saved state must come back identical and the
#                  audio must still pass bit for bit.
# STEP 3 (gui)     Ardour's GUI under Xvfb with Kelvra's editor open: the
#                  editor must be 1080x605 and not blank. The screenshot is
#                  kept in the artefact directory.
#
# Installs what it needs from Debian (Ardour, Xvfb, xdotool, ImageMagick)
# when missing. Every Ardour run gets its own HOME under the artefact dir.
# The steps live in ardour_lib.sh, which other Ardour tests source as well.
#
# Tunables (environment), besides those listed in ardour_lib.sh:
#   KELVRA_ARDOUR_STEPS       steps to run, in order                  (record reload gui)
#   KELVRA_ARDOUR_SKIP_GUI    1 leaves out the gui step               (0)

set -uo pipefail
set -m   # background jobs get their own process group, so we can end exactly them

source "$(dirname "${BASH_SOURCE[0]}")/ardour_lib.sh"

if [[ $# -ne 2 ]]; then
    echo "usage: $0 /abs/path/Kelvra.vst3|Kelvra.lv2 /abs/artefact-dir" >&2
    exit 2
fi

STEPS=${KELVRA_ARDOUR_STEPS:-record reload gui}
if [[ "${KELVRA_ARDOUR_SKIP_GUI:-0}" = 1 ]]; then
    STEPS=${STEPS//gui/}
fi
for step in $STEPS; do
    [[ "$(type -t "step_$step")" = function ]] || { echo "unknown step: $step (record, reload, gui)" >&2; exit 2; }
done

ardour_init "$1" "$2"
for step in $STEPS; do
    "step_$step"
done
log "done in $(( $(date +%s) - T0 ))s; artefacts in $ART"
