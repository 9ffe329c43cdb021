#include "room/RoomView.h"
#include "support/RoomStoreFixtures.h"
#include "theme/TavrinLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kWidth = 1080, kHeight = 605;

/** The tests' sixteen measured tracks, several of them colliding and two that cancel in mono
    (the red ring), with two default names (the tip) in place of the long ones. */
void loadSixteenTracks (tavrin::RoomTrackStore& store)
{
    auto tracks = kelvra::test::sixteenTracks();
    tracks[13].name = "Vox [2024-05-01 153012]";
    tracks[15].name = "7-Audio";
    kelvra::test::loadTracks (store, tracks);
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
