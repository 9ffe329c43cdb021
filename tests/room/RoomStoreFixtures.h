/*
 * Builds the inputs and probes used by tests of the room track store: Live tracks and sessions in
 * memory, measurements, saved trees written by hand in the "ROOM"/"TRACK" form, a recorder of the
 * store's two callbacks and a lookup of a track by its id. The saved-tree builders set every
 * property themselves, so a test can check the store's reader against a fixed form. throughStream
 * sends a tree through the byte form the host keeps, so a test sees what reading that form back
 * yields.
 */
#pragma once

#include "room/RoomTrackStore.h"
#include "support/StateBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::test
{

// With the defaults the track has colour 0, is centred, unmuted and not soloed.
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

// Only the track list is set; every other field of the state keeps its default.
inline tavrin::RoomState session (std::vector<tavrin::RoomState::Track> tracks)
{
    tavrin::RoomState state;
    state.tracks = std::move (tracks);
    return state;
}

// With the defaults a reading is mono, with centroid 1000, band 100 to 4000, correlation 1 and
// balance 0; only the level must be given.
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
    juce::ValueTree child ("TRACK");
    // The two 64-bit values, lomId here and at below, are written as decimal strings, and the
    // float fields as doubles.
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
    juce::ValueTree room ("ROOM");
    // The root carries version 1 and holds the children in the order given.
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
    // For example "cs" means onChange fired and then onSavedChange.
    std::string order;

    // Replaces any callbacks already on the store; the lambdas capture this, so the log must
    // outlive every call the store makes to them.
    void attach (tavrin::RoomTrackStore& store)
    {
        store.onChange = [this] { ++changes; order += 'c'; };
        store.onSavedChange = [this] { ++savedChanges; order += 's'; };
    }

    void reset()
    {
        changes = 0;
        savedChanges = 0;
        order.clear();
    }
};

// Linear scan that returns the first track with the id, or nullptr when there is none; the pointer
// points into the store's list and is valid only until that list changes.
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
    return readTree (treeBytes (tree));
}

} // namespace kelvra::test
