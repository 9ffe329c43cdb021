#!/usr/bin/env bash
# Installs the built VST3, LV2 and Standalone where a user's DAW and desktop find them.
set -euo pipefail

# usage: install-plugin.sh [BUILD_DIR [BUILD_TYPE]]   (defaults: build Release)
build_dir="${1:-build}"
build_type="${2:-Release}"
artefacts="$build_dir/kelvra_core_artefacts/$build_type"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"

mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
rm -rf "$vst3_dir/Kelvra.vst3" "$lv2_dir/Kelvra.lv2"
cp -r "$artefacts/VST3/Kelvra.vst3" "$vst3_dir/"
cp -r "$artefacts/LV2/Kelvra.lv2" "$lv2_dir/"
install -m 755 "$artefacts/Standalone/Kelvra" "$bin_dir/Kelvra"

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
