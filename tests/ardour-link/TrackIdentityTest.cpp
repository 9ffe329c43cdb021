// Ids and colours of Ardour's tracks, which OSC names only by position.

#include "TrackIdentity.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
using kelvra::ardour::TrackIdentity;

std::vector<juce::String> names (std::initializer_list<const char*> list)
{
    return { list.begin(), list.end() };
}

std::vector<TrackIdentity::Known> known (const std::vector<juce::String>& list, const std::vector<std::int64_t>& ids)
{
    std::vector<TrackIdentity::Known> result;
    for (size_t i = 0; i < list.size(); ++i)
        result.push_back ({ list[i], ids[i] });
    return result;
}

struct Step
{
    const char* what;
    std::vector<juce::String> list;                  // the next list from Ardour
    TrackIdentity::NameLog seen;                     // names that arrived per ssid before it
    std::vector<int> sameIdAs;                       // for each new track: the position in the previous list whose id it keeps, or -1 for a new id
};

// Each step feeds the previous names and ids back in as Known, the way the link keeps them between
// updates. So every expectation is relative to the step before, not to the first list.
TEST (TrackIdentity, IdsFollowTracksThroughRenamesMovesAddsAndRemovals)
{
    TrackIdentity identity;
    auto previousNames = names ({ "Kick", "Bass", "Vox" });
    // With nothing known and no name log, every track must get a fresh id; the set check below
    // proves the three differ.
    auto previousIds = identity.resolve ({}, previousNames, {});

    std::set<std::int64_t> distinct (previousIds.begin(), previousIds.end());
    ASSERT_EQ (distinct.size(), 3u);

    // In these steps the log's ssids count strips from 1. In "renamed, then a track inserted above
    // it", {3, "Kick"} names Bass Drum's old strip, which comes before Hat's insertion. So Kick
    // keeps Bass Drum's id even though strip 3 now holds Pad. "renamed without its message" relies
    // only on every other position staying put.
    const std::vector<Step> steps {
        { "nothing changed", names ({ "Kick", "Bass", "Vox" }), {}, { 0, 1, 2 } },
        { "moved to the top", names ({ "Vox", "Kick", "Bass" }), {}, { 2, 0, 1 } },
        { "renamed, its name seen", names ({ "Vox", "Bass Drum", "Bass" }), { { 2, "Bass Drum" } }, { 0, 1, 2 } },
        { "added in the middle: the dump's names are no rename", names ({ "Vox", "Pad", "Bass Drum", "Bass" }),
          { { 1, "Vox" }, { 2, "Pad" }, { 3, "Bass Drum" }, { 4, "Bass" } }, { 0, -1, 1, 2 } },
        { "renamed, then a track inserted above it before the list was read", names ({ "Vox", "Hat", "Pad", "Kick", "Bass" }),
          { { 3, "Kick" }, { 1, "Vox" }, { 2, "Hat" }, { 3, "Pad" }, { 4, "Kick" }, { 5, "Bass" } }, { 0, -1, 1, 2, 3 } },
        { "removed", names ({ "Vox", "Pad", "Kick", "Bass" }), {}, { 0, 2, 3, 4 } },
        { "renamed without its message", names ({ "Vocals", "Pad", "Kick", "Bass" }), {}, { 0, 1, 2, 3 } },
        { "two moved at once", names ({ "Bass", "Pad", "Kick", "Vocals" }), {}, { 3, 1, 2, 0 } },
    };

    for (const auto& step : steps)
    {
        // known() pairs previousNames with previousIds by position, so both vectors must stay the
        // same length from step to step.
        const auto ids = identity.resolve (known (previousNames, previousIds), step.list, step.seen);
        ASSERT_EQ (ids.size(), step.list.size()) << step.what;

        for (size_t i = 0; i < ids.size(); ++i)
        {
            // A negative sameIdAs asks for an id that none of the previous tracks had, not merely
            // a different one.
            if (step.sameIdAs[i] >= 0)
                EXPECT_EQ (ids[i], previousIds[(size_t) step.sameIdAs[i]]) << step.what << ": " << step.list[i];
            else
                EXPECT_EQ (std::count (previousIds.begin(), previousIds.end(), ids[i]), 0) << step.what << ": " << step.list[i];
        }

        // The ids in one answer must be distinct, whatever the expected mapping says.
        EXPECT_EQ (std::set<std::int64_t> (ids.begin(), ids.end()).size(), ids.size()) << step.what << ": ids are unique";
        previousNames = step.list;
        previousIds = ids;
    }
}

// resolve is called with an empty known list, as after a restart. The only memory is inside the
// TrackIdentity object itself, which maps names to the ids it handed out before.
TEST (TrackIdentity, ANameSeenBeforeGetsItsIdBackAfterArdourRestarts)
{
    TrackIdentity identity;
    const auto first = identity.resolve ({}, names ({ "Kick", "Bass" }), {});

    // Ardour gone and back: the list starts from nothing, the link remembers.
    const auto again = identity.resolve ({}, names ({ "Bass", "Kick", "New" }), {});
    EXPECT_EQ (again[0], first[1]);
    EXPECT_EQ (again[1], first[0]);
    EXPECT_NE (again[2], first[0]);
    EXPECT_NE (again[2], first[1]);

    // A rename the link accepted counts too.
    identity.noteRename (first[0], "Kick In");
    const auto renamed = identity.resolve ({}, names ({ "Kick In" }), {});
    EXPECT_EQ (renamed[0], first[0]);
}

TEST (TrackIdentity, IdsAndColoursComeFromTheSavedSessionWhenItHasTheTrack)
{
    kelvra::ardour::SavedSession saved;
    saved.tracks = { { 121, "Low Sine", 1, 0xd94040ffu, false }, { 189, "Mid Band", 2, 0, false } };

    TrackIdentity identity;
    identity.setSavedSession (saved);

    const auto ids = identity.resolve ({}, names ({ "Low Sine", "Mid Band", "Unsaved" }), {});
    EXPECT_EQ (ids[0], 121);
    EXPECT_EQ (ids[1], 189);
    // A name the saved session lacks gets an id derived from the name, at or above kDerivedIdBase.
    EXPECT_GE (ids[2], TrackIdentity::kDerivedIdBase) << "an id from the name, clear of Ardour's";

    // colourOf drops the saved value's last byte: 0xd94040ff comes back as 0xd94040.
    EXPECT_EQ (identity.colourOf (ids[0], "Low Sine"), 0xd94040);
    EXPECT_EQ (identity.colourOf (ids[1], "Mid Band"), TrackIdentity::colourFromName ("Mid Band")) << "no colour saved";
    EXPECT_EQ (identity.colourOf (ids[2], "Unsaved"), TrackIdentity::colourFromName ("Unsaved"));

    // Renamed after the save: the id still finds the saved colour.
    EXPECT_EQ (identity.colourOf (121, "Renamed"), 0xd94040);

    // A derived colour stays with its track through a rename.
    EXPECT_EQ (identity.colourOf (ids[2], "Renamed Too"), TrackIdentity::colourFromName ("Unsaved"));

    // A saved id that another track already holds is not given twice.
    const auto clash = identity.resolve ({ { "Low Sine", 121 } }, names ({ "Low Sine Renamed Elsewhere", "Low Sine" }), {});
    // "Low Sine" at position 1 keeps 121 from the known list, so the other name may not be given
    // 121 as well.
    EXPECT_EQ (clash[1], 121);
    EXPECT_NE (clash[0], 121);
}

TEST (TrackIdentity, DerivedColoursAreStableClearAndVaried)
{
    std::set<int> hues;

    // The list includes the empty string and a name with non-ASCII UTF-8 bytes.
    for (const auto* name : { "Kick", "Snare", "Bass", "Vox", "Pad", "Lead", "Hat", "FX", "", "B\xc3\xa4ss" })
    {
        const auto colour = TrackIdentity::colourFromName (juce::String::fromUTF8 (name));
        EXPECT_EQ (colour, TrackIdentity::colourFromName (juce::String::fromUTF8 (name))) << name;
        // Only the low 24 bits may be set, so the colour is plain RGB.
        EXPECT_EQ (colour & ~0xffffff, 0) << name;

        // The alpha byte is forced to opaque because juce::Colour takes ARGB.
        const auto c = juce::Colour ((juce::uint32) colour | 0xff000000u);
        EXPECT_GT (c.getSaturation(), 0.5f) << name << ": not grey";
        EXPECT_GT (c.getBrightness(), 0.7f) << name;
        // The hue (0..1) is cut into twelve buckets: a hue of 0.3 falls in bucket 3. Ten names
        // must cover at least five buckets.
        hues.insert ((int) (c.getHue() * 12.0f));
    }

    EXPECT_GE (hues.size(), 5u) << "names spread over the hues";
}

TEST (TrackIdentity, IdsFromNamesAreStableAndApart)
{
    EXPECT_EQ (TrackIdentity::idFromName ("Kick"), TrackIdentity::idFromName ("Kick"));
    EXPECT_NE (TrackIdentity::idFromName ("Kick"), TrackIdentity::idFromName ("Kick 2"));
    // Derived ids share no range with the saved-session ids below kDerivedIdBase.
    EXPECT_GE (TrackIdentity::idFromName ("Kick"), TrackIdentity::kDerivedIdBase);

    // 1000 tracks: all apart.
    TrackIdentity identity;
    std::vector<juce::String> many;
    // The 1000 names differ only in a number, so any collision in idFromName among them would
    // shrink the set below 1000.
    for (int i = 0; i < 1000; ++i)
        many.push_back ("Track " + juce::String (i));

    const auto ids = identity.resolve ({}, many, {});
    EXPECT_EQ (std::set<std::int64_t> (ids.begin(), ids.end()).size(), 1000u);
}

} // namespace
