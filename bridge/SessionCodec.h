#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tavrin
{

/** A parsed session snapshot: the tracks of one "room_state" message, in message order. */
struct RoomState
{
    /** One track object of "room_state". */
    struct Track
    {
        int64_t lomId = 0;               // "lom_id": the track's identity across messages
        int32_t index = 0;               // "index": position in the session, from 0
        juce::String name;               // "name"
        int32_t color = 0;               // "color": 0xRRGGBB as the DAW reports it
        float pan = 0.0f;                // "pan": -1 (left) .. +1 (right)
        float outputMeterLevel = 0.0f;   // "output_meter_level": carried, not used by the plug-in
        bool mute = false;               // "mute"
        bool solo = false;               // "solo"
    };

    std::vector<Track> tracks;
};

/** Every message and command of the session link, encoded and decoded in one place: the
    plug-in, the stand-in for the DAW-side script, the demo and the Ardour link all use these, so
    the key names and the reading rules exist once.

    Reading is forgiving, as the plug-in must be: a missing key reads as the default, and numbers
    outside a field's range (a "lom_id" of 1e300, a NaN "pan") are clamped, NaN reading as 0.
*/
namespace session
{

//==============================================================================
/** The "room_state" track list: the "tracks" array of the "payload" when the payload is an
    object, otherwise of the message itself; null when there is none.
*/
const juce::Array<juce::var>* trackListOf (const juce::var& message);

/** One track object, each missing key taking the value it has in `defaults`. */
RoomState::Track trackFromVar (const juce::var& object, const RoomState::Track& defaults = {});

/** The snapshot of a "room_state" message: every element of the track list that is an object
    becomes one track, in order; other elements are skipped. Without a track list the snapshot
    has no tracks, so applying it empties the session.
*/
RoomState roomStateFromMessage (const juce::var& message);

/** A track object with the keys in the order "lom_id", "index", "name", "color", "pan",
    "output_meter_level", "mute", "solo". Pans and levels are written rounded to 6 decimals.
*/
juce::var trackToVar (const RoomState::Track& track);

/** {"type": "room_state", "seq": sequence, "payload": {"tracks": [...], "transport_playing": ...}}.
    The plug-in reads only the tracks; "seq" and "transport_playing" help people reading a log.
*/
juce::var makeRoomState (const std::vector<RoomState::Track>& tracks, int64_t sequence, bool transportPlaying);

//==============================================================================
/** Commands from the plug-in. */
juce::var makeGetSession();
juce::var makeTransportPlay();
juce::var makeTransportStop();

/** "restore_solo_states" with "solo_states": element i is the solo state of the track whose
    "index" is i.
*/
juce::var makeRestoreSoloStates (const juce::Array<bool>& soloStates);

/** The "solo_states" of a "restore_solo_states" command, at the top level or in an object
    payload. False when neither holds an array; elements read as booleans.
*/
bool soloStatesOf (const juce::var& command, std::vector<bool>& soloStates);

/** {"type": "ping", "id": id, "payload": {}}. */
juce::var makePing (const juce::String& id);

/** The commands a DAW side answers; anything else is `unknown`. */
enum class Command
{
    getSession,
    restoreSoloStates,
    transportPlay,
    transportStop,
    ping,
    unknown
};

/** Exact, case-sensitive lookup of a command "type". */
Command classifyCommand (const juce::String& type) noexcept;

//==============================================================================
/** Replies from the DAW side. */
juce::var makePong (const juce::String& id, const juce::String& version, const juce::String& build, bool stale);
juce::var makeAck (const juce::String& id, bool ok);
juce::var makeError (const juce::String& id, const juce::String& message);

/** "transport_play" or "transport_stop", as the DAW side announces its transport. */
juce::var makeTransportEvent (bool playing);

//==============================================================================
/** The "type" of a message when it is a string, else empty; the same for "id". */
juce::String typeOf (const juce::var& message);
juce::String idOf (const juce::var& message);

} // namespace session
} // namespace tavrin
