#!/usr/bin/env bash
# Installs the built VST3, LV2, Standalone and Ardour link where a user's DAW and desktop find them.
set -euo pipefail

# usage: install-plugin.sh [BUILD_DIR [BUILD_TYPE]]   (defaults: build Release)
build_dir="${1:-build}"
build_type="${2:-Release}"
artefacts="$build_dir/kelvra_core_artefacts/$build_type"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
unit_dir="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
doc_dir="${XDG_DATA_HOME:-$HOME/.local/share}/doc/kelvra"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
link="$build_dir/tools/ardour-link/kelvra-ardour-link"

mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
rm -rf "$vst3_dir/Kelvra.vst3" "$lv2_dir/Kelvra.lv2"
cp -r "$artefacts/VST3/Kelvra.vst3" "$vst3_dir/"
cp -r "$artefacts/LV2/Kelvra.lv2" "$lv2_dir/"
install -m 755 "$artefacts/Standalone/Kelvra" "$bin_dir/Kelvra"

# The session link for Ardour, with a user unit to start it with the desktop session (not
# enabled: the user decides).
if [[ -x "$link" ]]; then
    mkdir -p "$unit_dir" "$doc_dir"
    install -m 755 "$link" "$bin_dir/kelvra-ardour-link"
    install -m 644 "$here/ardour-link/kelvra-ardour-link.service" "$unit_dir/kelvra-ardour-link.service"
    install -m 644 "$here/ardour-link/README.md" "$doc_dir/ardour-link.md"
    systemctl --user daemon-reload >/dev/null 2>&1 || true
fi

cat <<MSG

Kelvra is installed:
  VST3 plug-in:    $vst3_dir/Kelvra.vst3
  LV2 plug-in:     $lv2_dir/Kelvra.lv2
  Standalone app:  $bin_dir/Kelvra

To load it, rescan plug-ins in your DAW (Ardour, Bitwig, Reaper and Live look for VST3s in
~/.vst3; Ardour, Carla, Qtractor and Zrythm for LV2s in ~/.lv2) and insert "Kelvra" (Tavrin) on
a stereo track or bus. The Standalone runs on its own:
  $bin_dir/Kelvra
MSG

if [[ -x "$bin_dir/kelvra-ardour-link" && -f "$unit_dir/kelvra-ardour-link.service" ]]; then
    cat <<MSG

The Room with Ardour: the session link is installed as well.
  Link:             $bin_dir/kelvra-ardour-link
  systemd unit:     $unit_dir/kelvra-ardour-link.service
With Ardour closed, switch its OSC surface on once, then start the link with the desktop session:
  $bin_dir/kelvra-ardour-link --setup
  systemctl --user enable --now kelvra-ardour-link
MSG
fi
