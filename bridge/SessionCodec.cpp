/*
 * Builds and reads the JSON messages of the session link as juce::var trees. Every make function
 * goes through makeObject, whose DynamicObject keeps keys in the order they were set, so the
 * written JSON has a fixed key order. Readers fetch properties and pass them through integerOf and
 * floatOf. Missing values become defaults, and values out of range are clamped rather than
 * failing. roomStateFromMessage finds the track list with trackListOf and turns each element into
 * a track with trackFromVar. makeRoomState goes the other way through trackToVar.
 */
#include "bridge/SessionCodec.h"

#include "bridge/BridgeProtocol.h"

#include <cmath>
#include <limits>

namespace tavrin::session
{

namespace
{
/** A JSON number as an integer type: doubles are clamped to the type's range, NaN gives 0. */
template <typename Integer>
Integer integerOf (const juce::var& value)
{
    // NaN is tested first because every comparison with NaN is false, so it would pass both clamps
    // and reach the cast.
    if (value.isDouble())
    {
        const auto d = (double) value;

        if (std::isnan (d))
            return 0;

        // For int64, max converts to exactly 2^63, so a double of 2^63 is caught by the >= test
        // instead of overflowing the cast; a "lom_id" of 1e300 becomes the int64 maximum.
        constexpr auto lowest = (double) std::numeric_limits<Integer>::lowest();
        constexpr auto highest = (double) std::numeric_limits<Integer>::max();

        if (d <= lowest)
            return std::numeric_limits<Integer>::lowest();
        if (d >= highest)
            return std::numeric_limits<Integer>::max();

        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return (Integer) d;
    }

    if (value.isInt64())
    {
        const auto i = (juce::int64) value;
        // A 64-bit value read into a 32-bit field is clamped: 5000000000 as an "index" becomes
        // 2147483647.
        return (Integer) juce::jlimit ((juce::int64) std::numeric_limits<Integer>::lowest(),
                                       (juce::int64) std::numeric_limits<Integer>::max(), i);
    }

    // Other kinds use the var's own conversion, going through int64 for 64-bit targets so they are
    // not narrowed to int.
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
    // jlimit also catches infinities, so 1e300 or +inf becomes the largest float rather than
    // infinity.
    return (float) juce::jlimit (-highest, highest, d);
}

/** Floats written with at most 6 decimals, so 0.3f reads as 0.3 rather than 0.30000001192092896. */
double tidy (float value)
{
    // 0.3f widens to 0.30000001192..., times 1e6 is 300000.0119, which rounds to 300000 and
    // divides back to 0.3.
    return std::round ((double) value * 1.0e6) / 1.0e6;
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        object->setProperty (key, value);

    return juce::var (object);
}

juce::String stringProperty (const juce::var& message, const char* key)
{
    const auto value = message.getProperty (key, {});
    // A non-string value gives empty: an "id" of 7 reads as "".
    return value.isString() ? value.toString() : juce::String();
}
} // namespace

//==============================================================================
const juce::Array<juce::var>* trackListOf (const juce::var& message)
{
    if (! bridge::isJsonObject (message))
        return nullptr;

    const auto payload = message.getProperty ("payload", {});
    // When the payload is not an object, the top level is read, so {"type": "room_state",
    // "tracks": [...]} also works.
    const auto& holder = bridge::isJsonObject (payload) ? payload : message;
    // getArray is null when "tracks" is missing or not an array.
    return holder.getProperty ("tracks", {}).getArray();
}

RoomState::Track trackFromVar (const juce::var& object, const RoomState::Track& defaults)
{
    auto read = [&object] (const char* key, auto fallback, auto convert)
    {
        // A key that is present is converted whatever its value, so "pan": null reads as 0 rather
        // than the default.
        return object.hasProperty (key) ? convert (object.getProperty (key, {})) : fallback;
    };

    auto asBool = [] (const juce::var& v) { return (bool) v; };

    RoomState::Track t;
    t.lomId = read ("lom_id", defaults.lomId, integerOf<int64_t>);
    t.index = read ("index", defaults.index, integerOf<int32_t>);
    // Any present value is turned into text, so "name": 5 becomes "5".
    t.name = object.hasProperty ("name") ? object.getProperty ("name", {}).toString() : defaults.name;
    t.color = read ("color", defaults.color, integerOf<int32_t>);
    t.pan = read ("pan", defaults.pan, floatOf);
    t.outputMeterLevel = read ("output_meter_level", defaults.outputMeterLevel, floatOf);
    t.mute = read ("mute", defaults.mute, asBool);
    t.solo = read ("solo", defaults.solo, asBool);
    return t;
}

RoomState roomStateFromMessage (const juce::var& message)
{
    RoomState state;
    const auto* list = trackListOf (message);

    if (list == nullptr)
        return state;

    // The reservation counts every element, including those skipped below.
    state.tracks.reserve ((size_t) list->size());

    for (const auto& element : *list)
        if (bridge::isJsonObject (element))
            state.tracks.push_back (trackFromVar (element));

    return state;
}

juce::var trackToVar (const RoomState::Track& track)
{
    // lom_id is stored as int64 so large ids survive; index and color are stored as int.
    return makeObject ({ { "lom_id", (juce::int64) track.lomId },
                         { "index", (int) track.index },
                         { "name", track.name },
                         { "color", (int) track.color },
                         { "pan", tidy (track.pan) },
                         { "output_meter_level", tidy (track.outputMeterLevel) },
                         { "mute", track.mute },
                         { "solo", track.solo } });
}

juce::var makeRoomState (const std::vector<RoomState::Track>& tracks, int64_t sequence, bool transportPlaying)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) tracks.size());

    for (const auto& track : tracks)
        list.add (trackToVar (track));

    // The keys come out in the order type, seq, payload.
    return makeObject ({ { "type", "room_state" },
                         { "seq", (juce::int64) sequence },
                         { "payload", makeObject ({ { "tracks", list }, { "transport_playing", transportPlaying } }) } });
}

//==============================================================================
juce::var makeGetSession() { return makeObject ({ { "type", "get_session" } }); }
juce::var makeTransportPlay() { return makeObject ({ { "type", "transport_play" } }); }
juce::var makeTransportStop() { return makeObject ({ { "type", "transport_stop" } }); }

juce::var makeRestoreSoloStates (const juce::Array<bool>& soloStates)
{
    juce::Array<juce::var> states;
    states.ensureStorageAllocated (soloStates.size());

    for (auto solo : soloStates)
        states.add (solo);

    return makeObject ({ { "type", "restore_solo_states" }, { "solo_states", states } });
}

bool soloStatesOf (const juce::var& command, std::vector<bool>& soloStates)
{
    auto states = command.getProperty ("solo_states", {});

    // When the top-level value is not an array, the payload's "solo_states" is tried; a payload
    // that is not an object yields no array.
    if (! states.isArray())
        states = command.getProperty ("payload", {}).getProperty ("solo_states", {});

    const auto* list = states.getArray();

    if (list == nullptr)
        return false;

    // The output is cleared only once an array is found, so a false return leaves it untouched.
    soloStates.clear();
    soloStates.reserve ((size_t) list->size());

    for (const auto& element : *list)
        soloStates.push_back ((bool) element);

    return true;
}

juce::var makePing (const juce::String& id)
{
    // The payload is an empty object rather than void, so it is written as {}.
    return makeObject ({ { "type", "ping" }, { "id", id }, { "payload", juce::var (new juce::DynamicObject()) } });
}

Command classifyCommand (const juce::String& type) noexcept
{
    // Matching is exact: "Ping" or "get_session " is unknown.
    if (type == "get_session")          return Command::getSession;
    if (type == "restore_solo_states")  return Command::restoreSoloStates;
    if (type == "transport_play")       return Command::transportPlay;
    if (type == "transport_stop")       return Command::transportStop;
    if (type == "ping")                 return Command::ping;
    return Command::unknown;
}

//==============================================================================
juce::var makePong (const juce::String& id, const juce::String& version, const juce::String& build, bool stale)
{
    return makeObject ({ { "type", "pong" }, { "id", id }, { "rs_version", version }, { "rs_build", build }, { "rs_stale", stale } });
}

juce::var makeAck (const juce::String& id, bool ok)
{
    return makeObject ({ { "type", "ack" }, { "id", id }, { "ok", ok } });
}

juce::var makeError (const juce::String& id, const juce::String& message)
{
    return makeObject ({ { "type", "error" }, { "id", id }, { "message", message } });
}

juce::var makeTransportEvent (bool playing)
{
    // Transport events are the same objects as the commands, {"type": "transport_play"} or
    // {"type": "transport_stop"}.
    return playing ? makeTransportPlay() : makeTransportStop();
}

//==============================================================================
juce::String typeOf (const juce::var& message) { return stringProperty (message, "type"); }
juce::String idOf (const juce::var& message) { return stringProperty (message, "id"); }

} // namespace tavrin::session
