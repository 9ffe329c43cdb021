# Ardour 7's environment and a user's first configuration under $XDG_CONFIG_HOME, shared by
# the Ardour tests: sourced, not run. Needs HOME and XDG_* set to the test's own folders.
#
#   ardour_home VST3_FOLDER DUMMY_SIGNAL
#
# Sets ARDOUR_ENV (what the /usr/bin wrappers set, for the VST3 scanner, which has none) and
# writes the configuration: the .a7 marker skips the first-run wizard, the Dummy backend is
# hidden unless asked for and starts at 48 kHz, and headless Ardour finds VST3s only through
# plugin-path-vst3 (empty for none).

ardour_home() {
    local vst3_dir=$1 signal=$2
    ARDOUR_ENV=(LD_LIBRARY_PATH="/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
        ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
        ARDOUR_DLL_PATH=/usr/lib/ardour7 VAMP_PATH=/usr/lib/ardour7/vamp)

    local conf="$XDG_CONFIG_HOME/ardour7"
    mkdir -p "$conf" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
    touch "$conf/.a7"
    cat >"$conf/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$vst3_dir"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="$signal" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" input-channels="0" output-channels="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="No MIDI I/O" lru="$(date +%s)">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
}
