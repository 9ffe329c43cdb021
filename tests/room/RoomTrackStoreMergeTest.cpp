// The store's merge against a plain transcription of its rules (a search per track, an erase per
// match) on random sessions, measurements and restores: both must agree on every track, every
// pending reading and every callback, whatever the order of events.

#include "room/model/RoomTrackStore.h"
#include "support/RoomStoreFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>

namespace
{
using kelvra::test::liveTrack;
using kelvra::test::reading;
using kelvra::test::roomTree;
using kelvra::test::savedTrack;
using kelvra::test::session;
using tavrin::RoomMeasurement;
using tavrin::RoomState;
using tavrin::RoomTrackState;
using tavrin::RoomTrackStore;
using Saved = RoomTrackStore::Saved;

/** The rules of the store, each written the obvious way. */
struct Reference
{
    // Tracks stay in first-seen order: unknown lomIds are appended and absent ones are erased
    // without reordering the rest. A lomId repeated within one snapshot finds the track its first
    // occurrence added, so it updates that track instead of adding a second one.
    std::vector<RoomTrackState> tracks;
    // Readings that wait for a live track: restored entries, plus departed ones that are inserted
    // at the front when their measured track leaves.
    std::vector<Saved> pending;
    // Only snapshots with at least one track advance this clock, so a set that is loading (empty
    // snapshots) does not age departed readings.
    uint64_t updatesWithTracks = 0;
    std::string calls; // "c" for onChange, "s" for onSavedChange

    // Returns the first track with the lomId, or nullptr; setMeasurement and the merge both rely
    // on "first" when ids repeat.
    RoomTrackState* find (int64_t lomId)
    {
        for (auto& t : tracks)
            if (t.lomId == lomId)
                return &t;
        return nullptr;
    }

    static bool present (const RoomState& state, int64_t lomId)
    {
        return std::any_of (state.tracks.begin(), state.tracks.end(), [&] (const auto& e) { return e.lomId == lomId; });
    }

    // The order matters: merge or add each snapshot track, advance the clock, collect measured
    // tracks that left, erase every absent track, match pending readings, then expire old departed
    // ones, and only then decide the callbacks.
    void applySession (const RoomState& state)
    {
        const auto countBefore = tracks.size();
        bool merged = false, savedFields = false;

        for (const auto& e : state.tracks)
        {
            if (auto* t = find (e.lomId))
            {
                // Pan counts as changed only beyond 1e-6: a shift of 2e-6 is merged, 5e-7 is not.
                // Measurement fields never take part in this comparison.
                const bool same = t->index == e.index && t->name == e.name && t->color == e.color && t->mute == e.mute
                                  && t->solo == e.solo && std::abs (t->pan - e.pan) <= 1.0e-6f;

                if (! same)
                {
                    // Only index and name are carried by a saved reading, so only those, and only
                    // on a measured track, make the saved state change; color, pan, mute and solo
                    // do not.
                    savedFields = savedFields || (t->measured && (t->index != e.index || t->name != e.name));
                    t->index = e.index;
                    t->name = e.name;
                    t->color = e.color;
                    t->pan = e.pan;
                    t->mute = e.mute;
                    t->solo = e.solo;
                    merged = true;
                }
            }
            else
            {
                RoomTrackState added;
                added.lomId = e.lomId;
                added.index = e.index;
                added.name = e.name;
                added.color = e.color;
                added.pan = e.pan;
                added.mute = e.mute;
                added.solo = e.solo;
                tracks.push_back (added);
                merged = true;
            }
        }

        // Departures are stamped with the clock before this update's increment. For example, at
        // clock 1 a track leaves in a snapshot with tracks: the clock becomes 2, departedAt is 1,
        // and the entry expires once clock minus 1 reaches kDepartedKeepUpdates.
        const auto before = updatesWithTracks;
        if (! state.tracks.empty())
            ++updatesWithTracks;

        // Collected before the erase below, which would drop the measurement; unmeasured tracks
        // leave without a trace.
        std::vector<Saved> leaving;
        for (const auto& t : tracks)
            if (! present (state, t.lomId) && t.measured)
                leaving.push_back ({ t.lomId, t.index, t.name, t.measurement, t.at, true, before });

        tracks.erase (
            std::remove_if (tracks.begin(), tracks.end(), [&] (const auto& t) { return ! present (state, t.lomId); }),
            tracks.end());
        // Putting departures first lets pass 1 give a returning track its newest reading before
        // any older restored entry with the same lomId.
        pending.insert (pending.begin(), leaving.begin(), leaving.end());

        // Matching runs before expiry, so a track that returns in the very update where its
        // reading would expire still takes it back.
        const bool matched = applyPending();
        const auto pendingBefore = pending.size();
        // Only departed entries expire; a restored entry that was never departed waits
        // indefinitely.
        pending.erase (std::remove_if (pending.begin(), pending.end(),
                                       [&] (const Saved& p) {
                                           return p.departed
                                                  && updatesWithTracks - p.departedAt
                                                         >= RoomTrackStore::kDepartedKeepUpdates;
                                       }),
                       pending.end());
        const bool expired = pending.size() != pendingBefore;

        // onChange fires when the count changed (including pure removals), any field was merged or
        // added, or a reading was matched.
        if (tracks.size() != countBefore || merged || matched)
            calls += 'c';
        // onSavedChange fires when a reading moved between pending and a track, a measured track
        // left, a saved field changed, or an entry expired; onChange is always appended first.
        if (matched || ! leaving.empty() || savedFields || expired)
            calls += 's';
    }

    // An unknown lomId changes nothing and fires no callback; otherwise both callbacks fire, "c"
    // before "s".
    void setMeasurement (int64_t lomId, const RoomMeasurement& m, int64_t at)
    {
        if (auto* t = find (lomId))
        {
            t->measured = true;
            t->measurement = m;
            t->at = at;
            calls += "cs";
        }
    }

    // Restoring replaces the whole pending list, departed entries included. An entry identical in
    // lomId, at and measurement to a live measured track's reading, or to an entry already kept,
    // is dropped, so restoring the store's own save does not grow it.
    void restoreFrom (const std::vector<Saved>& entries)
    {
        pending.clear();

        for (auto saved : entries)
        {
            auto same = [&] (int64_t lomId, int64_t at, const RoomMeasurement& m)
            { return saved.lomId == lomId && saved.at == at && saved.measurement == m; };

            const bool live =
                std::any_of (tracks.begin(), tracks.end(),
                             [&] (const auto& t) { return t.measured && same (t.lomId, t.at, t.measurement); });
            const bool repeated = std::any_of (pending.begin(), pending.end(),
                                               [&] (const auto& p) { return same (p.lomId, p.at, p.measurement); });

            if (! live && ! repeated)
            {
                // A restored entry starts its wait at the current clock; departedAt only matters
                // if the tree marked it departed.
                saved.departedAt = updatesWithTracks;
                pending.push_back (saved);
            }
        }

        if (applyPending())
            calls += 'c';
        // "s" is appended on every restore, even when nothing was kept or matched.
        calls += 's';
    }

    // Three passes, each run over all tracks before the next, so identity outranks name and
    // position, which outranks a unique name. A matched entry is erased, so each reading goes to
    // at most one track.
    bool applyPending()
    {
        // With no pending readings or no tracks there is nothing to match, and nothing is
        // reported.
        if (pending.empty() || tracks.empty())
            return false;

        bool matched = false;
        auto takeFirst = [&] (RoomTrackState& t, auto predicate)
        {
            const auto entry = std::find_if (pending.begin(), pending.end(), predicate);
            if (entry == pending.end())
                return;
            t.measurement = entry->measurement;
            t.at = entry->at;
            t.measured = true;
            pending.erase (entry);
            matched = true;
        };

        for (auto& t : tracks)
            if (! t.measured)
                takeFirst (t, [&] (const Saved& p) { return p.lomId != 0 && p.lomId == t.lomId; });

        for (auto& t : tracks)
            if (! t.measured && t.name.isNotEmpty())
                takeFirst (t, [&] (const Saved& p) { return ! p.departed && p.name == t.name && p.index == t.index; });

        for (auto& t : tracks)
        {
            if (t.measured || t.name.isEmpty())
                continue;

            auto savedNamed = [&] (const Saved& p) { return ! p.departed && p.name == t.name; };
            // Pass 3 needs the name to be unique on both sides: one non-departed pending entry and
            // one live track with it, counting measured tracks and the track itself. Two live
            // "Pad" tracks give live == 2, so neither takes the entry.
            const auto saved = std::count_if (pending.begin(), pending.end(), savedNamed);
            const auto live =
                std::count_if (tracks.begin(), tracks.end(), [&] (const auto& o) { return o.name == t.name; });

            if (saved == 1 && live == 1)
                takeFirst (t, savedNamed);
        }

        return matched;
    }
};

/** The entries a "ROOM" tree holds, read back field by field (the trees here are well formed). */
std::vector<Saved> entriesOf (const juce::ValueTree& room)
{
    std::vector<Saved> entries;

    for (const auto& c : room)
    {
        Saved s;
        s.lomId = c["lomId"].toString().getLargeIntValue();
        s.index = (int) c["index"];
        s.name = c["name"].toString();
        s.measurement = reading ((float) (double) c["level"], (float) (double) c["centroid"], (float) (double) c["low"],
                                 (float) (double) c["high"], (bool) c["stereo"], (float) (double) c["corr"],
                                 (float) (double) c["balance"]);
        s.at = c["at"].toString().getLargeIntValue();
        s.departed = (bool) c.getProperty ("departed", false);
        entries.push_back (s);
    }

    return entries;
}

// Text for failure messages, showing lomId, index, name and either the level and time or
// "unmeasured".
std::string describe (const RoomTrackState& t)
{
    return (juce::String ((juce::int64) t.lomId) + "@" + juce::String (t.index) + " '" + t.name + "' "
            + (t.measured
                   ? "measured " + juce::String (t.measurement.level) + " at " + juce::String ((juce::int64) t.at)
                   : "unmeasured"))
        .toStdString();
}

std::string describe (const Saved& s)
{
    return (juce::String ((juce::int64) s.lomId) + "@" + juce::String (s.index) + " '" + s.name + "' "
            + juce::String (s.measurement.level) + " at " + juce::String ((juce::int64) s.at)
            + (s.departed ? " departed " + juce::String ((juce::int64) s.departedAt) : ""))
        .toStdString();
}

template<typename T>
std::string describeAll (const std::vector<T>& items)
{
    std::string text;
    for (const auto& i : items)
        text += "  " + describe (i) + "\n";
    return text;
}

// Exact comparison, pan included: the store and the reference must land on the same value, not
// just within tolerance.
bool sameTrack (const RoomTrackState& a, const RoomTrackState& b)
{
    return a.lomId == b.lomId && a.index == b.index && a.name == b.name && a.color == b.color && a.pan == b.pan
           && a.mute == b.mute && a.solo == b.solo && a.measured == b.measured && a.measurement == b.measurement
           && a.at == b.at;
}

// departedAt is compared only for departed entries, since it is meaningless for the others.
bool sameSaved (const Saved& a, const Saved& b)
{
    return a.lomId == b.lomId && a.index == b.index && a.name == b.name && a.measurement == b.measurement
           && a.at == b.at && a.departed == b.departed && (! a.departed || a.departedAt == b.departedAt);
}

/** Random sessions drawn from small pools, so that ids, names and positions collide often. */
struct Generator
{
    // poolSize bounds ids, positions and track counts; a small pool makes ids, names and positions
    // collide.
    explicit Generator (uint32_t seed, int poolSize) : random (seed), pool (poolSize) {}

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    bool chance (int percent) { return pick (100) < percent; }

    // About 5% lomId 0, about 5% of the rest -3, and otherwise 1 to pool, so zero, negative and
    // repeated ids all appear.
    int64_t lomId() { return chance (5) ? 0 : (chance (5) ? -3 : 1 + pick (pool)); }
    // At least two positions, and at most half the pool, so name-and-position collisions are
    // common.
    int32_t index() { return pick (std::max (2, pool / 2)); }

    juce::String name()
    {
        static const char* names[] = { "", "Kick", "Bass", "Pad", "kick", "Kick 2", "2-Audio" };
        // Large pools add numbered names, so pass 3 meets many unique names; small pools draw only
        // from the short list, which holds an empty name and case variants.
        return pool > 20 && chance (50) ? "Track " + juce::String (pick (pool))
                                        : juce::String (names[pick ((int) std::size (names))]);
    }

    // Levels -1 to -6 and three values for the second argument, so restored entries often equal
    // live readings and the duplicate rules are exercised.
    RoomMeasurement measurement() { return reading (-1.0f - (float) pick (6), 100.0f * (float) (1 + pick (3))); }

    RoomState snapshot()
    {
        std::vector<RoomState::Track> list;
        // About 10% of snapshots are forced empty, so departures and the clock pause are covered;
        // pick can also yield 0.
        const auto count = chance (10) ? 0 : pick (pool);

        for (int i = 0; i < count; ++i)
            list.push_back (
                liveTrack (lomId(), index(), name(), pick (2), chance (20) ? 0.5f : 0.0f, chance (10), chance (20)));

        return session (list);
    }

    juce::ValueTree savedRoom (const RoomTrackStore& store)
    {
        // About 30% of restores hand back the store's own save, which exercises the duplicate
        // dropping.
        if (chance (30))
            return kelvra::test::throughStream (store.toState()); // what the host hands back

        std::vector<juce::ValueTree> children;
        const auto count = pick (pool);

        for (int i = 0; i < count; ++i)
        {
            // Times 1000 to 1003, so restored entries repeat each other and the "repeated" rule is
            // exercised.
            auto child = savedTrack (lomId(), index(), name(), measurement(), 1000 + pick (4));
            if (chance (20))
                child.setProperty ("departed", true, nullptr);
            children.push_back (child);
        }

        return roomTree (children);
    }

    std::mt19937 random;
    int pool;
};

// Applies each random step to the store and the reference, then compares callbacks, tracks and
// pending lists in order; the first difference stops the run with the seed and step.
void runSequence (uint32_t seed, int poolSize, int steps)
{
    Generator g (seed, poolSize);
    RoomTrackStore store;
    Reference reference;
    std::string calls;
    store.onChange = [&] { calls += 'c'; };
    store.onSavedChange = [&] { calls += 's'; };

    for (int step = 0; step < steps; ++step)
    {
        std::string what;
        // Six in ten steps are snapshots, two measurements and two restores.
        const auto op = g.pick (10);

        if (op < 6)
        {
            const auto state = g.snapshot();
            what = "applySession of " + std::to_string (state.tracks.size()) + " tracks";
            store.applySession (state);
            reference.applySession (state);
        }
        else if (op < 8)
        {
            const auto lomId = g.lomId();
            const auto m = g.measurement();
            what = "setMeasurement " + std::to_string (lomId);
            store.setMeasurement (lomId, m);

            const auto* measured = kelvra::test::findTrack (store, lomId);
            // The store stamps the time itself, so the reference copies at from the store's track;
            // when the lomId is absent the reference ignores the value.
            reference.setMeasurement (lomId, m, measured != nullptr ? measured->at : 0);
        }
        else
        {
            const auto room = g.savedRoom (store);
            what = "restoreFrom " + std::to_string (room.getNumChildren()) + " readings";
            store.restoreFrom (room);
            // The reference gets the same tree's entries read back, so both see identical defaults
            // and departed marks.
            reference.restoreFrom (entriesOf (room));
        }

        const auto context = "seed " + std::to_string (seed) + ", step " + std::to_string (step) + ": " + what;

        // Both strings grow through the whole run, so this checks order and count from the start,
        // not just this step.
        ASSERT_EQ (calls, reference.calls) << context;

        const auto& tracks = store.tracks();
        ASSERT_TRUE (tracks.size() == reference.tracks.size()
                     && std::equal (tracks.begin(), tracks.end(), reference.tracks.begin(), sameTrack))
            << context << "\nstore:\n"
            << describeAll (tracks) << "rules:\n"
            << describeAll (reference.tracks);

        const auto& pending = store.pending();
        ASSERT_TRUE (pending.size() == reference.pending.size()
                     && std::equal (pending.begin(), pending.end(), reference.pending.begin(), sameSaved))
            << context << "\nstore:\n"
            << describeAll (pending) << "rules:\n"
            << describeAll (reference.pending);
    }
}

TEST (RoomTrackStoreMerge, AgreesWithTheRulesOnRandomSmallSessions)
{
    for (uint32_t seed = 1; seed <= 400; ++seed)
    {
        runSequence (seed, 8, 60);

        // An ASSERT failure only leaves runSequence, so the loop checks for it to stop at the
        // first failing seed.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST (RoomTrackStoreMerge, AgreesWithTheRulesOnRandomLargeSessions)
{
    for (uint32_t seed = 1001; seed <= 1006; ++seed)
    {
        runSequence (seed, 400, 30);

        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
