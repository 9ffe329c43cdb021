// Ardour's OSC feedback read into what the link acts on, every argument checked.

#include "ArdourFeedback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using kelvra::ardour::Feedback;
using kelvra::osc::Argument;
using Kind = Feedback::Kind;

// Each helper wraps one argument factory so that the case table below stays one line per message;
// str() reads its text as UTF-8.
Argument i32 (int v) { return Argument::int32 (v); }
Argument f32 (float v) { return Argument::float32 (v); }
Argument str (const char* v) { return Argument::string (juce::String::fromUTF8 (v)); }

// Builds the 64-bit argument field by field with tag 'h', and fills both integer and real with the
// same number, so either reading of it gives the value the case expects.
Argument i64 (std::int64_t v)
{
    Argument a;
    a.type = Argument::Type::int64;
    a.tag = 'h';
    a.integer = v;
    a.real = (double) v;
    return a;
}

// An argument of type other with tag 'b' and no value set, used to check that a reply whose first
// argument is of this type is ignored.
Argument blob()
{
    Argument a;
    a.type = Argument::Type::other;
    a.tag = 'b';
    return a;
}

// One row of the table: the message's address and arguments go in, and the kind and fields
// expected from Feedback::fromMessage come out. For any kind other than ignored the loop checks
// every field, so the defaults must equal what fromMessage leaves in the fields that kind does not
// set.
struct FeedbackCase
{
    const char* name;
    const char* address;
    std::vector<Argument> arguments;
    Kind kind;
    int ssid = 0;
    const char* text = "";
    bool flag = false;
    bool solo = false;
    float pan = 0.0f;
};

TEST (ArdourFeedback, MessagesAreReadOnlyWithTheExpectedShape)
{
    // NaN and infinity stand in the ssid or value position of some rows to show that non-finite
    // numbers are refused rather than rounded.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // In an eight-argument track reply the fifth argument gives flag, the sixth gives solo and the
    // seventh gives ssid, so "audio track" yields flag true and ssid 4. A seven-argument bus
    // yields otherStrip with text "B", the type and not the name. The ssid must be a whole
    // positive number that is not huge: 2.0f is accepted, but 0, -3, 1 << 30 and 1.5f are not.
    // Solo and mute must be exactly 0 or 1. For pan, v = 0.625 gives 1 - 1.25 = -0.25, and v = -3
    // gives 7, which is clamped to 1. Addresses must match exactly, so "/strip/solo/extra" is
    // ignored.
    const std::vector<FeedbackCase> cases {
        // The track list.
        { "audio track", "/reply", { str ("AT"), str ("Bass"), i32 (1), i32 (2), i32 (1), i32 (0), i32 (4), i32 (0) }, Kind::track, 4, "Bass", true, false },
        { "MIDI track, soloed", "/reply", { str ("MT"), str ("Keys"), i32 (0), i32 (0), i32 (0), i32 (1), i32 (5), i32 (0) }, Kind::track, 5, "Keys", false, true },
        { "bus: seven arguments", "/reply", { str ("B"), str ("FX"), i32 (2), i32 (2), i32 (0), i32 (0), i32 (7) }, Kind::otherStrip, 7, "B" },
        { "end of the list, 64-bit rate and length", "/reply", { str ("end_route_list"), i64 (48000), i64 (480256), i32 (0) }, Kind::listEnd },
        { "track with a float ssid", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), f32 (2.0f), i32 (0) }, Kind::track, 2, "A" },
        { "track with ssid 0", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), i32 (0), i32 (0) }, Kind::ignored },
        { "track with a negative ssid", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), i32 (-3), i32 (0) }, Kind::ignored },
        { "track with a huge ssid", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), i32 (1 << 30), i32 (0) }, Kind::ignored },
        { "track with a fractional ssid", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), f32 (1.5f), i32 (0) }, Kind::ignored },
        { "track with solo 2", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (2), i32 (1), i32 (0) }, Kind::ignored },
        { "track whose name is a number", "/reply", { str ("AT"), i32 (5), i32 (1), i32 (2), i32 (0), i32 (0), i32 (1), i32 (0) }, Kind::ignored },
        { "track cut short", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0) }, Kind::ignored },
        { "track with extra arguments", "/reply", { str ("AT"), str ("A"), i32 (1), i32 (2), i32 (0), i32 (0), i32 (1), i32 (0), i32 (9) }, Kind::ignored },
        { "reply without arguments", "/reply", {}, Kind::ignored },
        { "reply starting with a blob", "/reply", { blob() }, Kind::ignored },
        { "the list is stale", "/strip/list", {}, Kind::listStale },
        { "a list request echoed with arguments", "/strip/list", { i32 (1) }, Kind::ignored },

        // Strip feedback.
        { "name", "/strip/name", { i32 (3), str ("Centre") }, Kind::name, 3, "Centre" },
        { "empty name", "/strip/name", { i32 (3), str ("") }, Kind::name, 3, "" },
        { "name query answer without ssid", "/strip/name", { str ("Bass") }, Kind::ignored },
        { "name with an int", "/strip/name", { i32 (3), i32 (4) }, Kind::ignored },
        { "mute on, float", "/strip/mute", { i32 (2), f32 (1.0f) }, Kind::mute, 2, "", true },
        { "mute off, int", "/strip/mute", { i32 (2), i32 (0) }, Kind::mute, 2, "", false },
        { "mute 0.5", "/strip/mute", { i32 (2), f32 (0.5f) }, Kind::ignored },
        { "mute NaN", "/strip/mute", { i32 (2), f32 (nan) }, Kind::ignored },
        { "solo on", "/strip/solo", { i32 (1), f32 (1.0f) }, Kind::solo, 1, "", true },
        { "solo infinite ssid", "/strip/solo", { f32 (inf), f32 (1.0f) }, Kind::ignored },
        { "solo without value", "/strip/solo", { i32 (1) }, Kind::ignored },
        { "solo with a string", "/strip/solo", { i32 (1), str ("1") }, Kind::ignored },
        { "select", "/strip/select", { i32 (3), f32 (0.0f) }, Kind::select, 3 },

        // Pan: v = 1 is hard left, pan = 1 - 2v.
        { "pan hard left", "/strip/pan_stereo_position", { i32 (1), f32 (1.0f) }, Kind::pan, 1, "", false, false, -1.0f },
        { "pan hard right", "/strip/pan_stereo_position", { i32 (1), f32 (0.0f) }, Kind::pan, 1, "", false, false, 1.0f },
        { "pan a quarter left", "/strip/pan_stereo_position", { i32 (1), f32 (0.625f) }, Kind::pan, 1, "", false, false, -0.25f },
        { "pan beyond the range is clamped", "/strip/pan_stereo_position", { i32 (1), f32 (-3.0f) }, Kind::pan, 1, "", false, false, 1.0f },
        { "pan echoed as an int is no position", "/strip/pan_stereo_position", { i32 (1), i32 (0) }, Kind::ignored },
        { "pan query answer without ssid", "/strip/pan_stereo_position", { f32 (0.5f) }, Kind::ignored },
        { "pan NaN", "/strip/pan_stereo_position", { i32 (1), f32 (nan) }, Kind::ignored },

        // Globals.
        { "transport rolling", "/transport_play", { f32 (1.0f) }, Kind::transportPlay },
        { "transport_play 0 tells nothing", "/transport_play", { f32 (0.0f) }, Kind::ignored },
        { "transport stopped", "/transport_stop", { f32 (1.0f) }, Kind::transportStop },
        { "transport_stop as int", "/transport_stop", { i32 (1) }, Kind::transportStop },
        { "transport_stop 0 tells nothing", "/transport_stop", { f32 (0.0f) }, Kind::ignored },
        { "heartbeat", "/heartbeat", { f32 (1.0f) }, Kind::heartbeat },
        { "session name", "/session_name", { str ("content") }, Kind::sessionName, 0, "content" },
        { "session closed", "/session_name", { str (" ") }, Kind::sessionName, 0, " " },
        { "session name as a number", "/session_name", { i32 (1) }, Kind::ignored },
        { "something else", "/strip/gain", { i32 (1), f32 (-3.0f) }, Kind::ignored },
        { "a longer address", "/strip/solo/extra", { i32 (1), f32 (1.0f) }, Kind::ignored },
    };

    // Each case builds a fresh message, so no state carries over from one row to the next.
    for (const auto& c : cases)
    {
        kelvra::osc::Message m;
        m.address = c.address;
        m.arguments = c.arguments;

        const auto f = Feedback::fromMessage (m);
        EXPECT_EQ (f.kind, c.kind) << c.name;

        // The fields are checked only when a kind was expected and also produced. A kind mismatch
        // has already been reported, and comparing fields after it would only add noise.
        if (f.kind == Kind::ignored || f.kind != c.kind)
            continue;

        EXPECT_EQ (f.ssid, c.ssid) << c.name;
        EXPECT_EQ (f.text, juce::String::fromUTF8 (c.text)) << c.name;
        EXPECT_EQ (f.flag, c.flag) << c.name;
        EXPECT_EQ (f.solo, c.solo) << c.name;
        // EXPECT_FLOAT_EQ allows a few ULPs, so pan values computed as 1 - 2v still compare equal
        // to the table's literals.
        EXPECT_FLOAT_EQ (f.pan, c.pan) << c.name;
    }
}

} // namespace
