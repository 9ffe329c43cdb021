#pragma once

#include "bridge/BridgeProtocol.h"
#include "room/RoomSessionMessage.h"
#include "room/RoomStoreFixtures.h"
#include "room/RoomView.h"
#include "views/RenderSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kelvra::test
{

static constexpr int kViewWidth = 1080;
static constexpr int kViewHeight = 436;   // the editor's content area at 1080 x 605

/** The demo session of docs/room-demo-session.json: nine tracks, eight measured, collisions. */
inline juce::var demoSessionJson()
{
    const auto file = juce::File (KELVRA_TEST_SOURCE_DIR).getParentDirectory().getChildFile ("docs/room-demo-session.json");
    juce::var json;
    tavrin::bridge::parseJson (file.loadFileAsString(), json);
    return json;
}

inline void loadDemoSession (tavrin::RoomTrackStore& store)
{
    tavrin::loadMeasuredSession (demoSessionJson(), store, juce::Time::currentTimeMillis());
}

inline juce::MouseWheelDetails wheel (float deltaY)
{
    juce::MouseWheelDetails d;
    d.deltaX = 0.0f;
    d.deltaY = deltaY;
    d.isReversed = false;
    d.isSmooth = false;
    d.isInertial = false;
    return d;
}

/** The texts the view's last paint drew that equal (or, with partial, contain) a string. */
inline std::vector<RoomView::DrawnText> textsOf (const RoomView& view, const juce::String& text, bool partial = false)
{
    std::vector<RoomView::DrawnText> found;
    for (const auto& t : view.getDrawnTexts())
        if (partial ? t.text.contains (text) : t.text == text)
            found.push_back (t);
    return found;
}

/** A measured track for the store in one call: session entry plus its measurement. */
struct MeasuredTrack
{
    int64_t lomId;
    int32_t index;
    juce::String name;
    int32_t color;
    float pan;
    tavrin::RoomMeasurement m;
    bool measured = true;
};

inline void loadTracks (tavrin::RoomTrackStore& store, const std::vector<MeasuredTrack>& tracks)
{
    std::vector<tavrin::RoomState::Track> list;
    for (const auto& t : tracks)
        list.push_back (liveTrack (t.lomId, t.index, t.name, t.color, t.pan));
    store.applySession (session (list));

    for (const auto& t : tracks)
        if (t.measured)
            store.setMeasurement (t.lomId, t.m);
}

/** Sixteen measured tracks spread over the room, crowded enough that some labels cannot fit. */
inline std::vector<MeasuredTrack> sixteenTracks()
{
    std::vector<MeasuredTrack> list;
    const char* names[] = { "KICK", "SUB BASS", "BASS", "SNARE", "CLAP", "HATS", "RIDE", "PERC",
                            "PAD", "STRINGS", "LEAD SYNTH", "ARP", "VOX LEAD", "VOX BACKING A VERY LONG NAME", "FX RISER", "ATMOS" };
    const float centroids[] = { 90, 60, 140, 900, 1800, 9000, 7000, 3000, 1200, 1500, 2300, 3500, 1400, 1600, 6000, 3100 };
    const float levels[] = { -8, -9, -11, -14, -17, -24, -27, -22, -20, -21, -16, -19, -12, -18, -26, -28 };
    const float corrs[] = { 0.98f, 0.99f, 0.9f, 0.8f, 0.7f, 0.85f, 0.6f, 0.5f, 0.05f, 0.2f, 0.6f, 0.3f, 0.9f, 0.4f, -0.1f, -0.3f };
    const float balances[] = { 0, 0, 0.02f, 0.05f, -0.1f, -0.4f, 0.45f, 0.6f, 0, -0.05f, 0.2f, -0.55f, 0, 0.3f, -0.2f, 0.1f };

    for (int i = 0; i < 16; ++i)
    {
        tavrin::RoomMeasurement m;
        m.level = levels[i];
        m.centroid = centroids[i];
        m.low = centroids[i] * 0.45f;
        m.high = centroids[i] * 2.4f;
        m.stereo = true;
        m.corr = corrs[i];
        m.balance = balances[i];
        list.push_back ({ 500 + i, i, names[i], (int32_t) juce::Colour::fromHSV ((float) i / 16.0f, 0.8f, 0.9f, 1.0f).getARGB() & 0xffffff,
                          balances[i], m });
    }

    return list;
}

} // namespace kelvra::test
