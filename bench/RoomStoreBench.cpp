#include "room/model/RoomTrackStore.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kNumTracks = 65536;
constexpr int64_t kFirstLomId = 1000000;
constexpr int64_t kReopenedLomIdOffset = 500000; // Live gives a reopened set new ids

tavrin::RoomState sessionOf (int numTracks, int64_t lomIdOffset, bool reversed)
{
    tavrin::RoomState state;
    state.tracks.reserve ((size_t) numTracks);

    for (int i = 0; i < numTracks; ++i)
    {
        tavrin::RoomState::Track t;
        t.lomId = kFirstLomId + lomIdOffset + i;
        t.index = reversed ? numTracks - 1 - i : i;
        t.name = "Track " + juce::String (i);
        t.color = 0x336699;
        t.pan = 0.0f;
        state.tracks.push_back (t);
    }

    return state;
}

/** A project saved with every track of the session measured. */
juce::ValueTree savedProject (int numTracks)
{
    tavrin::RoomTrackStore store;
    store.applySession (sessionOf (numTracks, 0, false));

    tavrin::RoomMeasurement m;
    m.level = -18.0f;
    m.centroid = 1200.0f;

    for (const auto& t : store.tracks())
        store.setMeasurement (t.lomId, m);

    return store.toState();
}

/** One applySession of a 65,536-track "room_state", as a flood of them would bring.
    Arg 0: a new session into an empty store (every track appended).
    Arg 1: the same session again (nothing changes).
    Arg 2: a reopened project: every track's reading waits pending; the session arrives with new
           ids at the same names and positions (matched by name and position).
    Arg 3: the same with every track at a new position (matched by unique name). */
void roomStoreApplySession (benchmark::State& state)
{
    const auto variant = state.range (0);
    const auto session = sessionOf (kNumTracks, variant >= 2 ? kReopenedLomIdOffset : 0, variant == 3);

    tavrin::RoomTrackStore prototype;

    if (variant == 1)
        prototype.applySession (session);

    if (variant >= 2)
        prototype.restoreFrom (savedProject (kNumTracks));

    for (auto _ : state)
    {
        if (variant == 1)
        {
            prototype.applySession (session);
            continue;
        }

        state.PauseTiming();
        auto store = std::make_unique<tavrin::RoomTrackStore> (prototype);
        state.ResumeTiming();

        store->applySession (session);

        state.PauseTiming();
        benchmark::DoNotOptimize (store->tracks().data());
        store.reset();
        state.ResumeTiming();
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * kNumTracks);
}

BENCHMARK (roomStoreApplySession)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
} // namespace
