// Reading the session snapshot out of a "room_state" message as the script (or anything else on
// the port) may send it.

#include "bridge/BridgeProtocol.h"
#include "room/model/RoomSessionMessage.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
juce::var json (const juce::String& text)
{
    juce::var v;
    tavrin::bridge::parseJson (text, v);
    return v;
}

// One table row: the label is printed when a case fails, json is the raw message text, and names
// lists the expected track names.
struct MessageCase
{
    const char* label;
    const char* json;
    std::vector<juce::String> names;   // of the tracks read, in order
};

class RoomSessionMessageCases : public ::testing::TestWithParam<MessageCase>
{
};

// Only names are compared, in order, so each case checks which track list is chosen and which
// elements survive. Field values are tested separately below.
TEST_P (RoomSessionMessageCases, FindsTheTrackList)
{
    const auto& c = GetParam();
    const auto state = tavrin::session::roomStateFromMessage (json (c.json));

    std::vector<juce::String> names;
    for (const auto& t : state.tracks)
        names.push_back (t.name);

    EXPECT_EQ (names, c.names) << c.label;
}

// A payload object's tracks win over top-level ones. A string or array payload falls back to the
// top level. Non-object elements, including nested arrays, are dropped. Tracks given as an object,
// absent or empty yield nothing, as does a top-level array even if its element holds tracks.
INSTANTIATE_TEST_SUITE_P (
    RoomState, RoomSessionMessageCases,
    ::testing::Values (
        MessageCase { "tracks in the payload", R"({"type":"room_state","payload":{"tracks":[{"name":"KICK"},{"name":"BASS"}]}})", { "KICK", "BASS" } },
        MessageCase { "payload wins over the top level", R"({"type":"room_state","tracks":[{"name":"TOP"}],"payload":{"tracks":[{"name":"IN"}]}})", { "IN" } },
        MessageCase { "payload a string: top level", R"({"type":"room_state","payload":"x","tracks":[{"name":"TOP"}]})", { "TOP" } },
        MessageCase { "payload an array: top level", R"({"type":"room_state","payload":[{"tracks":[]}],"tracks":[{"name":"TOP"}]})", { "TOP" } },
        MessageCase { "elements that are not objects are skipped", R"({"type":"room_state","tracks":[1,"a",[{"name":"X"}],null,{"name":"PAD"}]})", { "PAD" } },
        MessageCase { "tracks an object", R"({"type":"room_state","tracks":{"name":"X"}})", {} },
        MessageCase { "no tracks", R"({"type":"room_state"})", {} },
        MessageCase { "empty tracks", R"({"type":"room_state","payload":{"tracks":[]}})", {} },
        MessageCase { "not an object", R"([{"tracks":[{"name":"X"}]}])", {} }));

// The lom_id is 2^53+1, which a double cannot hold exactly, so the equality checks that the full
// 64-bit value is kept. The empty second element shows each missing field defaulting to zero,
// empty or false.
TEST (RoomSessionMessage, ReadsEveryFieldAndDefaultsMissingOnes)
{
    const auto state = tavrin::session::roomStateFromMessage (json (
        R"({"type":"room_state","payload":{"tracks":[
            {"lom_id":9007199254740993,"index":3,"name":"Vox","color":16711935,"pan":-0.25,
             "output_meter_level":0.5,"mute":true,"solo":true},
            {}]}})"));

    ASSERT_EQ (state.tracks.size(), 2u);
    const auto& a = state.tracks[0];
    EXPECT_EQ (a.lomId, 9007199254740993LL);
    EXPECT_EQ (a.index, 3);
    EXPECT_EQ (a.name, "Vox");
    EXPECT_EQ (a.color, 16711935);
    EXPECT_FLOAT_EQ (a.pan, -0.25f);
    EXPECT_FLOAT_EQ (a.outputMeterLevel, 0.5f);
    EXPECT_TRUE (a.mute);
    EXPECT_TRUE (a.solo);

    const auto& b = state.tracks[1];
    EXPECT_EQ (b.lomId, 0);
    EXPECT_EQ (b.index, 0);
    EXPECT_TRUE (b.name.isEmpty());
    EXPECT_EQ (b.color, 0);
    EXPECT_EQ (b.pan, 0.0f);
    EXPECT_FALSE (b.mute);
    EXPECT_FALSE (b.solo);
}

// There is no "type" field here, so reading does not depend on it. Values past a field's range
// saturate at that type's limit: 1e300 gives int64 max, -1e300 gives int32 lowest, and 4294967296
// (2^32) gives int32 max for color.
TEST (RoomSessionMessage, NumbersOutOfRangeAreClamped)
{
    const auto state = tavrin::session::roomStateFromMessage (json (
        R"({"tracks":[{"lom_id":1e300,"index":-1e300,"color":4294967296,"pan":1e300,"output_meter_level":-1e300},
                      {"lom_id":-1e300,"index":1e12,"pan":2.5}]})"));

    ASSERT_EQ (state.tracks.size(), 2u);
    EXPECT_EQ (state.tracks[0].lomId, std::numeric_limits<int64_t>::max());
    EXPECT_EQ (state.tracks[0].index, std::numeric_limits<int32_t>::lowest());
    EXPECT_EQ (state.tracks[0].color, std::numeric_limits<int32_t>::max());
    EXPECT_EQ (state.tracks[0].pan, std::numeric_limits<float>::max());
    EXPECT_EQ (state.tracks[0].outputMeterLevel, std::numeric_limits<float>::lowest());
    EXPECT_EQ (state.tracks[1].lomId, std::numeric_limits<int64_t>::lowest());
    EXPECT_EQ (state.tracks[1].index, std::numeric_limits<int32_t>::max());
    // A pan of 2.5 comes through unchanged, so in-range values are not limited to -1..1.
    EXPECT_FLOAT_EQ (state.tracks[1].pan, 2.5f);
}

} // namespace
