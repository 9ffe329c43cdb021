/*
 * Loads a session message together with the measurements it carries. The tracks are applied to the
 * store first. Each track object that has a "measurement" object is then rewritten as a TRACK
 * child of a "ROOM" tree, and `restoreFrom` takes that tree. The measurements therefore go through
 * the same de-duplication and matching as a reopened project.
 */
#include "room/model/RoomSessionMessage.h"

#include "bridge/BridgeProtocol.h"

#include <cmath>

namespace tavrin
{

int loadMeasuredSession (const juce::var& message, RoomTrackStore& store, int64_t nowMs)
{
    const auto state = session::roomStateFromMessage (message);
    store.applySession (state);

    const auto* list = session::trackListOf (message);
    // Without a track list, only the session is applied, and the store's pending entries are left
    // as they were.
    if (list == nullptr)
        return 0;

    // Measurements come back the way a saved project brings them: as the "ROOM" subtree.
    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);

    auto number = [] (const juce::var& object, const char* key, double fallback)
    {
        const auto value = object.getProperty (key, {});
        const auto d = (double) value;
        return (value.isVoid() || ! std::isfinite (d)) ? fallback : d;
    };

    size_t trackIndex = 0;

    for (const auto& element : *list)
    {
        if (! bridge::isJsonObject (element))
            continue;

        // The counter advances for every object element, measured or not, so the n-th object pairs
        // with the n-th entry of state.tracks.
        const auto& track = state.tracks[trackIndex++];
        const auto m = element.getProperty ("measurement", {});

        if (! bridge::isJsonObject (m))
            continue;

        // The age is clamped to 0 .. 1e9 seconds before it is converted to milliseconds. For
        // example, age_s 2.5 gives at = nowMs - 2500, and a negative age gives at = nowMs.
        const auto ageMs = (int64_t) std::llround (1000.0 * juce::jlimit (0.0, 1.0e9, number (m, "age_s", 0.0)));

        juce::ValueTree child ("TRACK");
        child.setProperty ("lomId", juce::String ((juce::int64) track.lomId), nullptr);
        child.setProperty ("index", track.index, nullptr);
        child.setProperty ("name", track.name, nullptr);
        child.setProperty ("level", number (m, "level", -100.0), nullptr);
        child.setProperty ("centroid", number (m, "centroid", 0.0), nullptr);
        child.setProperty ("low", number (m, "low", 0.0), nullptr);
        child.setProperty ("high", number (m, "high", 0.0), nullptr);
        child.setProperty ("stereo", (bool) m.getProperty ("stereo", false), nullptr);
        child.setProperty ("corr", number (m, "corr", 1.0), nullptr);
        child.setProperty ("balance", number (m, "balance", 0.0), nullptr);
        child.setProperty ("at", juce::String ((juce::int64) (nowMs - ageMs)), nullptr);
        room.appendChild (child, nullptr);
    }

    store.restoreFrom (room);
    // This counts the entries handed to the store, including ones it drops as repeats or leaves
    // unmatched.
    return room.getNumChildren();
}

} // namespace tavrin
