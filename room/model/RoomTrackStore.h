#pragma once

#include "bridge/SessionCodec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin
{

/** The result of one capture of one track. The defaults are the values of a track without reading. */
struct RoomMeasurement
{
    float level = -100.0f;   // mean level of the capture, dBFS
    float centroid = 0.0f;   // spectral centroid, Hz
    float low = 0.0f;        // 10 % of the spectral weight lies below, Hz
    float high = 0.0f;       // 90 % of the spectral weight lies below, Hz
    bool stereo = false;     // corr and balance hold a usable stereo reading
    float corr = 1.0f;       // left/right correlation, -1..+1
    float balance = 0.0f;    // left/right energy balance, -1 (left)..+1 (right)
};

bool operator== (const RoomMeasurement& a, const RoomMeasurement& b) noexcept;
bool operator!= (const RoomMeasurement& a, const RoomMeasurement& b) noexcept;

/** One live track of the session, as last reported by the DAW-side script. */
struct RoomTrackState
{
    int64_t lomId = 0;
    int32_t index = 0;
    juce::String name;
    int32_t color = 0;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    bool measured = false;
    RoomMeasurement measurement;
    int64_t at = 0;           // capture time, ms since the Unix epoch; 0 until measured
};

/** The session's tracks with their measurements, and the saved measurements still waiting for
    their track. Lives in the processor; every call comes from the message thread.
*/
class RoomTrackStore
{
public:
    /** A measurement restored from the project, or left behind by a track that left the
        session, that has not been matched to a live track yet.
    */
    struct Saved
    {
        int64_t lomId = 0;
        int32_t index = -1;
        juce::String name;
        RoomMeasurement measurement;
        int64_t at = 0;

        /** Left behind by a track that left the session. Only that track (its lomId) may take it
            back: a name or a position says nothing about a track that is gone. */
        bool departed = false;
        uint64_t departedAt = 0;   // session updates with tracks before the one it left in
    };

    /** A departed reading is dropped at the kDepartedKeepUpdates-th session update with tracks
        that does not bring its track back, the one it left in included. Updates without any
        track (a set that is loading, a malformed message) do not count. The script sends an
        update for every change (a pan drag sends many), so the bound leaves room for a delete,
        some editing and an undo. */
    static constexpr uint64_t kDepartedKeepUpdates = 256;

    /** Called whenever the track list or any track's fields or measurement changed. */
    std::function<void()> onChange;

    /** Called whenever the content of the "ROOM" subtree may have changed. */
    std::function<void()> onSavedChange;

    /** Merges a session snapshot into the track list. */
    void applySession (const RoomState& state);

    /** The live tracks in order of first arrival (not sorted by index). */
    const std::vector<RoomTrackState>& tracks() const noexcept { return trackList; }

    /** Saved measurements not yet matched to a live track. */
    const std::vector<Saved>& pending() const noexcept { return pendingList; }

    /** How many session snapshots applySession has taken, changed or not: a reader can tell a
        report of the script that came after an event of its own. */
    uint64_t getNumSessionUpdates() const noexcept { return sessionUpdates; }

    /** Stores a finished capture on the first track with this lomId, stamped with the current time. */
    void setMeasurement (int64_t lomId, const RoomMeasurement& measurement);

    /** The "ROOM" subtree: measured tracks in list order, then the pending entries (a departed
        one with the property "departed" and without its name). */
    juce::ValueTree toState() const;

    /** Replaces the pending entries from a "ROOM" subtree and matches them; ignores any other tree. */
    void restoreFrom (const juce::ValueTree& state);

private:
    bool _applyPending();
    bool _dropExpiredDepartures();

    std::vector<RoomTrackState> trackList;
    std::vector<Saved> pendingList;
    uint64_t sessionUpdates = 0;
    uint64_t updatesWithTracks = 0;
};

/** True for a name the DAW gave automatically ("2-Audio", "MIDI", "Audio 3 [2024-05-01 Take 2]")
    or one that carries a recording stamp ("[2024-05-01 153012]"), and for a blank name.
    Linear in the length of the name and without recursion, so any name from the peer is safe.
*/
bool isDefaultTrackName (const juce::String& name);

/** The name a track is shown by: its own, or "Track N" (its 1-based position) when blank. */
juce::String displayName (const RoomTrackState& track);

} // namespace tavrin
