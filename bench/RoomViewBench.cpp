#include "editor/TavrinLookAndFeel.h"
#include "room/RoomView.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kWidth = 1080, kHeight = 605;

/** Sixteen measured tracks spread over the room, several of them colliding, two with a
    default name (the tip) and two that cancel in mono (the red ring). */
void loadSixteenTracks (tavrin::RoomTrackStore& store)
{
    const char* names[] = { "KICK", "SUB BASS", "BASS", "SNARE", "CLAP", "HATS", "RIDE", "PERC",
                            "PAD", "STRINGS", "LEAD SYNTH", "ARP", "VOX LEAD", "Vox [2024-05-01 153012]", "FX RISER", "7-Audio" };
    const float centroids[] = { 90, 60, 140, 900, 1800, 9000, 7000, 3000, 1200, 1500, 2300, 3500, 1400, 1600, 6000, 3100 };
    const float levels[] = { -8, -9, -11, -14, -17, -24, -27, -22, -20, -21, -16, -19, -12, -18, -26, -28 };
    const float corrs[] = { 0.98f, 0.99f, 0.9f, 0.8f, 0.7f, 0.85f, 0.6f, 0.5f, 0.05f, 0.2f, 0.6f, 0.3f, 0.9f, 0.4f, -0.1f, -0.3f };
    const float balances[] = { 0, 0, 0.02f, 0.05f, -0.1f, -0.4f, 0.45f, 0.6f, 0, -0.05f, 0.2f, -0.55f, 0, 0.3f, -0.2f, 0.1f };

    tavrin::RoomState state;
    for (int i = 0; i < 16; ++i)
    {
        tavrin::RoomState::Track t;
        t.lomId = 500 + i;
        t.index = i;
        t.name = names[i];
        t.color = (int32_t) (juce::Colour::fromHSV ((float) i / 16.0f, 0.8f, 0.9f, 1.0f).getARGB() & 0xffffffu);
        t.pan = balances[i];
        state.tracks.push_back (t);
    }
    store.applySession (state);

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
        store.setMeasurement (500 + i, m);
    }
}

/** RoomView::paint of a measured 16-track session at 1080 x 605 into a software image: the room,
    16 nodes, three collision links, labels and the side panel.
    Arg 0: a repaint with nothing changed in the scene (the store, the panel's ages).
    Arg 1: the same with the hover card, the repaint of every mouse move.
    Arg 2: the camera turns between paints (a drag), so the whole scene is drawn every time.
    Arg 3: the session changes between paints (a track's measurement), so the scene and the
    side panel are both drawn every time. */
void roomViewPaint (benchmark::State& state)
{
    TavrinLookAndFeel lookAndFeel;
    tavrin::RoomTrackStore store;
    loadSixteenTracks (store);

    RoomView view (store);
    view.setLookAndFeel (&lookAndFeel);
    view.setBounds (0, 0, kWidth, kHeight);

    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());

    {
        juce::Graphics g (image);
        view.paint (g);   // lays out the nodes the hover needs
    }

    if (state.range (0) == 1)
        view.hoverPos = view.nodeHits.front().centre;

    const auto turning = state.range (0) == 2;
    const auto changing = state.range (0) == 3;
    auto frame = 0;
    auto measurement = store.tracks().front().measurement;
    const auto level = measurement.level;

    for (auto _ : state)
    {
        if (turning)
            view.yaw = (++frame % 2 == 0) ? 0.0f : 0.0001f;

        if (changing)
        {
            measurement.level = level + ((++frame % 2 == 0) ? 0.0f : 0.1f);
            store.setMeasurement (store.tracks().front().lomId, measurement);
        }

        juce::Graphics g (image);
        view.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (kWidth / 2, kHeight / 2));
    }

    view.setLookAndFeel (nullptr);
}

BENCHMARK (roomViewPaint)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
} // namespace
