/*
 * Builds the inputs and saved forms that tests of RoomTrackStore need. liveTrack, reading and
 * session fill plain RoomState and RoomMeasurement values. savedTrack and roomTree write the saved
 * ROOM tree by hand, and throughStream sends a tree through its binary bytes and reads it back.
 * loadTracks gives a store a MeasuredTrack list: the whole session is applied before any
 * measurement is set. CallbackLog replaces the store's two callbacks with counters that capture
 * the log by pointer, so the log must outlive every callback the store fires.
 */
#pragma once

#include "room/model/RoomTrackStore.h"
#include "support/StateBytes.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::test
{

inline tavrin::RoomState::Track liveTrack (int64_t lomId, int32_t index, const juce::String& name,
                                           int32_t color = 0, float pan = 0.0f, bool mute = false, bool solo = false)
{
    tavrin::RoomState::Track t;
    t.lomId = lomId;
    t.index = index;
    t.name = name;
    t.color = color;
    t.pan = pan;
    t.mute = mute;
    t.solo = solo;
    return t;
}

inline tavrin::RoomState session (std::vector<tavrin::RoomState::Track> tracks)
{
    tavrin::RoomState state;
    state.tracks = std::move (tracks);
    return state;
}

inline tavrin::RoomMeasurement reading (float level, float centroid = 1000.0f, float low = 100.0f, float high = 4000.0f,
                                        bool stereo = false, float corr = 1.0f, float balance = 0.0f)
{
    tavrin::RoomMeasurement m;
    m.level = level;
    m.centroid = centroid;
    m.low = low;
    m.high = high;
    m.stereo = stereo;
    m.corr = corr;
    m.balance = balance;
    return m;
}

/** One "TRACK" child written by hand in the saved form, independent of the store's writer. */
inline juce::ValueTree savedTrack (int64_t lomId, int index, const juce::String& name,
                                   const tavrin::RoomMeasurement& m, int64_t at)
{
    // lomId and at are written as decimal strings of the 64-bit value. The other measurement
    // numbers go in as doubles, which hold each float's value exactly.
    juce::ValueTree child ("TRACK");
    child.setProperty ("lomId", juce::String ((juce::int64) lomId), nullptr);
    child.setProperty ("index", index, nullptr);
    child.setProperty ("name", name, nullptr);
    child.setProperty ("level", (double) m.level, nullptr);
    child.setProperty ("centroid", (double) m.centroid, nullptr);
    child.setProperty ("low", (double) m.low, nullptr);
    child.setProperty ("high", (double) m.high, nullptr);
    child.setProperty ("stereo", m.stereo, nullptr);
    child.setProperty ("corr", (double) m.corr, nullptr);
    child.setProperty ("balance", (double) m.balance, nullptr);
    child.setProperty ("at", juce::String ((juce::int64) at), nullptr);
    return child;
}

inline juce::ValueTree roomTree (std::vector<juce::ValueTree> children)
{
    // The version is fixed at 1, and the children are appended in list order.
    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);
    for (auto& c : children)
        room.appendChild (c, nullptr);
    return room;
}

/** Counts the store's callbacks and records their order ("c" for onChange, "s" for onSavedChange). */
struct CallbackLog
{
    int changes = 0;
    int savedChanges = 0;
    std::string order;

    // Overwrites any onChange or onSavedChange already set on the store. Both lambdas capture
    // this, so the log must stay alive, and must not move, while the store can call them.
    void attach (tavrin::RoomTrackStore& store)
    {
        store.onChange = [this] { ++changes; order += 'c'; };
        store.onSavedChange = [this] { ++savedChanges; order += 's'; };
    }

    // Zeroes the counts and the order string but keeps the attached callbacks, so a test can count
    // only what follows a setup step.
    void reset()
    {
        changes = 0;
        savedChanges = 0;
        order.clear();
    }
};

// A linear search that returns the first track whose lomId matches, or nullptr when none does.
inline const tavrin::RoomTrackState* findTrack (const tavrin::RoomTrackStore& store, int64_t lomId)
{
    for (const auto& t : store.tracks())
        if (t.lomId == lomId)
            return &t;
    return nullptr;
}

/** The saved form, through the binary stream as the host keeps it. */
inline juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    // Shows what a tree looks like after treeBytes writes it and readTree parses it back, the form
    // the store meets on load.
    return readTree (treeBytes (tree));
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
    // Set this to false to keep a track in the session without giving it a measurement.
    bool measured = true;
};

inline void loadTracks (tavrin::RoomTrackStore& store, const std::vector<MeasuredTrack>& tracks)
{
    std::vector<tavrin::RoomState::Track> list;
    for (const auto& t : tracks)
        list.push_back (liveTrack (t.lomId, t.index, t.name, t.color, t.pan));
    // The session is applied first and the measurements follow, each one keyed by the lomId the
    // session just named.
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

    // Each array holds 16 entries indexed by i. The lomIds run from 500 to 515, and pan copies the
    // balance. For example, KICK has centroid 90, so its band is low 40.5 and high 216.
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
        // The hue steps by i/16 around the wheel. The mask keeps only the colour's low 24 bits, so
        // its alpha is dropped.
        list.push_back ({ 500 + i, i, names[i], (int32_t) juce::Colour::fromHSV ((float) i / 16.0f, 0.8f, 0.9f, 1.0f).getARGB() & 0xffffff,
                          balances[i], m });
    }

    return list;
}

} // namespace kelvra::test
