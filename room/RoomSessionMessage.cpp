/*
 * Turns a bridge JSON message into a RoomState of tracks, and feeds each track's measurement into
 * a RoomTrackStore. trackListOf finds the track list under "payload" or at the top level.
 * roomStateFromMessage converts each object element, using clamping helpers so out-of-range
 * numbers never overflow. loadMeasuredSession applies that state first, then builds a "ROOM"
 * ValueTree from the measurement objects and restores the store from it. Both functions skip
 * non-object elements the same way, so the i-th object in the list matches state.tracks[i].
 */
#include "room/RoomSessionMessage.h"

#include "bridge/BridgeProtocol.h"

#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
/** A JSON number as an integer type: doubles are clamped to the type's range, NaN gives 0. */
template <typename Integer>
Integer integerOf (const juce::var& value)
{
    // Doubles are range-checked before converting, since casting an out-of-range double to an
    // integer is undefined; for example, 3e9 read as int32_t gives 2147483647.
    if (value.isDouble())
    {
        const auto d = (double) value;

        if (std::isnan (d))
            return 0;

        constexpr auto lowest = (double) std::numeric_limits<Integer>::lowest();
        constexpr auto highest = (double) std::numeric_limits<Integer>::max();

        // For int64_t, highest rounds up to 2^63 as a double, so d >= highest also catches that
        // value, which the cast could not represent.
        if (d <= lowest)
            return std::numeric_limits<Integer>::lowest();
        if (d >= highest)
            return std::numeric_limits<Integer>::max();

        return (Integer) d;
    }

    // A 64-bit var read into a narrower type is clamped, not truncated: 5e9 as int32_t becomes
    // INT32_MAX.
    if (value.isInt64())
    {
        const auto i = (juce::int64) value;
        return (Integer) juce::jlimit ((juce::int64) std::numeric_limits<Integer>::lowest(),
                                       (juce::int64) std::numeric_limits<Integer>::max(), i);
    }

    // Other var kinds (int, bool, string, void) go through var's own conversion.
    if constexpr (sizeof (Integer) >= sizeof (juce::int64))
        return (Integer) (juce::int64) value;
    else
        return (Integer) (int) value;
}

/** A JSON number narrowed to float, clamped to float's range; NaN gives 0. */
float floatOf (const juce::var& value)
{
    const auto d = (double) value;

    if (std::isnan (d))
        return 0.0f;

    constexpr auto highest = (double) std::numeric_limits<float>::max();
    // Infinities and huge values clamp to ±FLT_MAX, so 1e40 becomes FLT_MAX rather than infinity.
    return (float) juce::jlimit (-highest, highest, d);
}

/** The payload's track list, else the top level's; null when there is none. */
const juce::Array<juce::var>* trackListOf (const juce::var& message)
{
    auto v = message;
    // A payload is used only when it is itself an object; otherwise the top level is searched.
    const auto payload = bridge::isJsonObject (v) ? v.getProperty ("payload", {}) : juce::var();

    if (bridge::isJsonObject (payload))
        v = payload;

    return bridge::isJsonObject (v) ? v.getProperty ("tracks", {}).getArray() : nullptr;
}
} // namespace

RoomState roomStateFromMessage (const juce::var& message)
{
    RoomState state;
    const auto* list = trackListOf (message);

    // With no track list the state is empty, not an error.
    if (list == nullptr)
        return state;

    state.tracks.reserve ((size_t) list->size());

    for (const auto& element : *list)
    {
        if (! bridge::isJsonObject (element))
            continue;

        RoomState::Track t;
        t.lomId = integerOf<int64_t> (element.getProperty ("lom_id", {}));
        t.index = integerOf<int32_t> (element.getProperty ("index", {}));
        t.name = element.getProperty ("name", {}).toString();
        t.color = integerOf<int32_t> (element.getProperty ("color", {}));
        t.pan = floatOf (element.getProperty ("pan", {}));
        t.outputMeterLevel = floatOf (element.getProperty ("output_meter_level", {}));
        t.mute = (bool) element.getProperty ("mute", {});
        t.solo = (bool) element.getProperty ("solo", {});
        state.tracks.push_back (std::move (t));
    }

    return state;
}

int loadMeasuredSession (const juce::var& message, RoomTrackStore& store, int64_t nowMs)
{
    const auto state = roomStateFromMessage (message);
    // The session is applied before the list check, so a message without tracks still applies its
    // empty state.
    store.applySession (state);

    const auto* list = trackListOf (message);
    if (list == nullptr)
        return 0;

    // Measurements come back the way a saved project brings them: as the "ROOM" subtree.
    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);

    // A missing or non-finite field gives the fallback; for example, "level" defaults to -100.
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

        // The index advances before the measurement check, keeping it in step with state.tracks
        // even for tracks that have no measurement.
        const auto& track = state.tracks[trackIndex++];
        const auto m = element.getProperty ("measurement", {});

        if (! bridge::isJsonObject (m))
            continue;

        // The age in seconds is clamped to [0, 1e9] and rounded to milliseconds: 2.5 s gives 2500,
        // and "at" becomes nowMs - 2500.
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
    // Counts only the tracks that carried a measurement object, not every track.
    return room.getNumChildren();
}

} // namespace tavrin
