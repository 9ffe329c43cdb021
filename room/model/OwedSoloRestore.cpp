/*
 * Keeps the solo states that a capture still owes the session, keyed by track lomId so that they
 * survive a change in track order. owe records the debt as unsent, markSent and markUnsent move it
 * between the sending stages, and observe settles or drops it. statesFor maps the owed states onto
 * the tracks' current indexes.
 */
#include "room/model/OwedSoloRestore.h"

#include <algorithm>

namespace tavrin
{

void OwedSoloRestore::owe (const juce::Array<bool>& restore, const juce::Array<bool>& capture,
                           const std::vector<RoomTrackState>& tracks)
{
    // A new debt replaces any earlier one.
    clear();

    // Restoring what the capture left changes nothing in the session.
    if (restore == capture)
        return;

    restoreStates = restore;
    captureStates = capture;

    // A track whose index lies outside the restore array gets no entry, so statesFor keeps the
    // solo the session shows for it.
    for (const auto& t : tracks)
        if (t.index >= 0 && t.index < restore.size())
            owedByLomId.emplace_back (t.lomId, restore[(int) t.index]);

    // A lomId is in the store's list once at most.
    std::sort (owedByLomId.begin(), owedByLomId.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    stage = Stage::unsent;
}

void OwedSoloRestore::markSent (int64_t nowMs, uint64_t sessionUpdates)
{
    // When nothing is owed, markSent has no effect.
    if (stage == Stage::none)
        return;

    stage = Stage::sent;
    sentMs = nowMs;
    updatesWhenSent = sessionUpdates;
}

void OwedSoloRestore::markUnsent()
{
    if (stage == Stage::sent)
        stage = Stage::unsent;
}

void OwedSoloRestore::clear()
{
    stage = Stage::none;
    restoreStates.clearQuick();
    captureStates.clearQuick();
    owedByLomId.clear();
    updatesWhenSent = 0;
    sentMs = 0;
}

void OwedSoloRestore::observe (const RoomTrackStore& store, int64_t nowMs)
{
    if (stage == Stage::none)
        return;

    const auto& tracks = store.tracks();

    // An empty session says nothing (a set that is loading); tracks of which none is the
    // capture's are another session, where the states mean nothing.
    if (! tracks.empty()
        && std::none_of (tracks.begin(), tracks.end(), [this] (const auto& t) { return _find (t.lomId) != nullptr; }))
    {
        clear();
        return;
    }

    // Settling needs at least one session update after sending. For example, sent at 1000 ms with
    // 5 updates seen: at the sixth update a store still showing the capture clears the debt only
    // from 3000 ms on.
    if (stage == Stage::sent && store.getNumSessionUpdates() > updatesWhenSent
        && (! storeShowsCapture (store) || nowMs - sentMs >= kScriptLagMs))
        clear();
}

const std::pair<int64_t, bool>* OwedSoloRestore::_find (int64_t lomId) const noexcept
{
    const auto it = std::lower_bound (owedByLomId.begin(), owedByLomId.end(), lomId,
                                      [] (const auto& entry, int64_t id) { return entry.first < id; });
    return it != owedByLomId.end() && it->first == lomId ? &*it : nullptr;
}

bool OwedSoloRestore::storeShowsCapture (const RoomTrackStore& store) const
{
    for (const auto& t : store.tracks())
    {
        if (! _usable (t.index))
            continue;

        // A track beyond the capture array counts as not soloed by the capture.
        const auto captured = t.index < captureStates.size() && captureStates[(int) t.index];

        if (t.solo != captured)
            return false;
    }

    return true;
}

juce::Array<bool> OwedSoloRestore::statesFor (const RoomTrackStore& store) const
{
    const auto& tracks = store.tracks();

    if (tracks.empty())
        return restoreStates;

    // The size is the highest usable index plus one. Tracks at indexes 0 and 3 give 4 entries,
    // with 1 and 2 left false.
    int size = 0;
    for (const auto& t : tracks)
        if (_usable (t.index))
            size = std::max (size, (int) t.index + 1);

    juce::Array<bool> states;
    states.insertMultiple (0, false, size);

    for (const auto& t : tracks)
    {
        if (! _usable (t.index))
            continue;

        const auto* owed = _find (t.lomId);
        states.set ((int) t.index, owed != nullptr ? owed->second : t.solo);
    }

    return states;
}

} // namespace tavrin
