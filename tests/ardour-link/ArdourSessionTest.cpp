// The session model fed with the sequences Ardour 7's OSC surface sends (recorded from Ardour:
// the list, its dump, renames, adds, moves, selections), driven by a clock of its own.

#include "ArdourSession.h"

#include <gtest/gtest.h>

namespace
{
using kelvra::ardour::ArdourSession;
using kelvra::ardour::Feedback;
using kelvra::ardour::TrackIdentity;
using Kind = Feedback::Kind;

// Unset arguments take the same defaults as a Feedback case row, so each call names only what its
// kind uses.
Feedback fb (Kind kind, int ssid = 0, const char* text = "", bool flag = false, bool solo = false, float pan = 0.0f)
{
    Feedback f;
    f.kind = kind;
    f.ssid = ssid;
    f.text = juce::String::fromUTF8 (text);
    f.flag = flag;
    f.solo = solo;
    f.pan = pan;
    return f;
}

// The values one strip reports in a dump; pan uses the same -1 to +1 range as Feedback.
struct StripState
{
    const char* name;
    bool mute = false;
    bool solo = false;
    float pan = 0.0f;
};

class SessionModel : public ::testing::Test
{
protected:
    // Every feed passes the fixture's now, so time moves only through advance().
    void feed (const Feedback& f) { session.handle (f, now); }

    /** What Ardour sends for a strip in a dump (the parts the model reads, in Ardour's order). */
    void dumpStrip (int ssid, const StripState& s)
    {
        feed (fb (Kind::select, ssid));
        feed (fb (Kind::name, ssid, s.name));
        feed (fb (Kind::mute, ssid, "", s.mute));
        feed (fb (Kind::solo, ssid, "", s.solo));
        feed (fb (Kind::select, ssid));
        feed (fb (Kind::pan, ssid, "", false, false, s.pan));
    }

    /** The link asks for the list; Ardour answers with the list, its end, then the dump. */
    void list (const std::vector<StripState>& strips)
    {
        // A list may be fed only once the session wants one, after requestList or a listStale.
        // listRequested then marks it as asked for. Track rows carry ssid i + 1, with mute in
        // flag.
        ASSERT_TRUE (session.wantsList (now));
        session.listRequested (now);

        for (size_t i = 0; i < strips.size(); ++i)
            feed (fb (Kind::track, (int) i + 1, strips[i].name, strips[i].mute, strips[i].solo));

        feed (fb (Kind::listEnd));

        for (size_t i = 0; i < strips.size(); ++i)
            dumpStrip ((int) i + 1, strips[i]);
    }

    // update() runs after the clock moves, so timeouts and holds expire on their own.
    void advance (int ms)
    {
        now += ms;
        session.update (now);
    }

    juce::StringArray names() const
    {
        juce::StringArray n;
        for (const auto& t : session.tracks())
            n.add (t.name);
        return n;
    }

    std::int64_t idOf (const char* name) const
    {
        for (const auto& t : session.tracks())
            if (t.name == name)
                return t.lomId;
        // 0 means no track of that name, which the tests use to check that "New" got an id.
        return 0;
    }

    std::int64_t now = 1000;
    TrackIdentity identity;
    // identity is declared first, so it is constructed before the session that is built over it.
    ArdourSession session { identity };
};

TEST_F (SessionModel, TheListAndItsDumpGiveTheTracksInOrder)
{
    EXPECT_FALSE (session.wantsList (now)) << "nothing asked for yet";
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "Low Sine", false, false, -1.0f }, { "Mid Band", true, false, 0.0f },
                                     { "High Noise", false, true, 1.0f } }));
    // A full list and dump leave the session settled. ssidOf(2) is 3 because ssids start at 1 and
    // indices at 0.
    EXPECT_TRUE (session.isSettled (now));

    const auto tracks = session.tracks();
    ASSERT_EQ (tracks.size(), 3u);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (tracks[(size_t) i].index, i);

    EXPECT_EQ (names(), juce::StringArray ({ "Low Sine", "Mid Band", "High Noise" }));
    EXPECT_FLOAT_EQ (tracks[0].pan, -1.0f);
    EXPECT_TRUE (tracks[1].mute);
    EXPECT_TRUE (tracks[2].solo);
    EXPECT_FLOAT_EQ (tracks[2].pan, 1.0f);
    EXPECT_EQ (tracks[0].color, TrackIdentity::colourFromName ("Low Sine"));
    EXPECT_EQ (session.ssidOf (2), 3);
    EXPECT_EQ (session.soloOf ("High Noise"), 1);
    // soloOf gives 1 for a soloed name and -1 for a name it does not know.
    EXPECT_EQ (session.soloOf ("Nothing"), -1);
}

TEST_F (SessionModel, NewTracksWaitForTheirPanBeforeTheyArePublished)
{
    session.requestList (now);
    session.listRequested (now);
    feed (fb (Kind::track, 1, "A"));
    feed (fb (Kind::listEnd));
    // A new track is unpublished until its pan arrives. The 0.5 sent here is kept for the second
    // list.
    EXPECT_FALSE (session.isSettled (now)) << "no pan yet";

    feed (fb (Kind::pan, 1, "", false, false, 0.5f));
    EXPECT_TRUE (session.isSettled (now));

    // A pan lost on the way: published anyway after the settling time.
    session.requestList (now);
    session.listRequested (now);
    feed (fb (Kind::track, 1, "A"));
    feed (fb (Kind::track, 2, "B"));
    feed (fb (Kind::listEnd));
    EXPECT_FALSE (session.isSettled (now));
    advance (ArdourSession::kSettleMs);
    EXPECT_TRUE (session.isSettled (now));
    EXPECT_FLOAT_EQ (session.tracks()[0].pan, 0.5f) << "a known track keeps its pan across lists";
}

TEST_F (SessionModel, ChangesOfPanMuteAndSoloApplyAtOnce)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "B" } }));

    // Solo, mute and pan changes leave the session settled and appear in tracks() straight away.
    feed (fb (Kind::solo, 2, "", true));
    feed (fb (Kind::mute, 1, "", true));
    feed (fb (Kind::pan, 1, "", false, false, -0.5f));

    EXPECT_TRUE (session.isSettled (now));
    EXPECT_TRUE (session.tracks()[1].solo);
    EXPECT_TRUE (session.tracks()[0].mute);
    EXPECT_FLOAT_EQ (session.tracks()[0].pan, -0.5f);
}

TEST_F (SessionModel, ARenameIsHeldAMomentThenKeepsTheTracksId)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "Mid" }, { "C" } }));
    const auto id = idOf ("Mid");

    // The rename to "Centre" is held for kRenameHoldMs before the name changes; the id stays the
    // same and no list is wanted.
    feed (fb (Kind::name, 2, "Centre"));
    EXPECT_FALSE (session.isSettled (now)) << "held";
    EXPECT_EQ (names()[1], "Mid");

    advance (ArdourSession::kRenameHoldMs);
    EXPECT_TRUE (session.isSettled (now));
    EXPECT_EQ (names()[1], "Centre");
    EXPECT_EQ (idOf ("Centre"), id);
    EXPECT_FALSE (session.wantsList (now)) << "a rename needs no new list";

    // Any later list keeps the id.
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "Centre" }, { "C" } }));
    EXPECT_EQ (idOf ("Centre"), id);
}

TEST_F (SessionModel, AMoveIsSetAsideUntilTheNewListNoTrackIsRenamed)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "Bass", false, true, -0.5f }, { "Noise" }, { "Late", false, false, 0.5f } }));
    const auto bass = idOf ("Bass"), noise = idOf ("Noise"), late = idOf ("Late");

    // Ardour: every name under the old numbers, then a dump under the new ones, then "/strip/list".
    feed (fb (Kind::name, 3, "Late"));
    // The names under the old numbers all match the current list, so the session stays settled.
    feed (fb (Kind::name, 1, "Bass"));
    feed (fb (Kind::name, 2, "Noise"));
    EXPECT_TRUE (session.isSettled (now)) << "nothing new yet";

    // A dump putting "Late" at ssid 1 conflicts with the list, so the session becomes unsettled.
    // Track 0 keeps Bass's solo and pan until the new list arrives.
    dumpStrip (1, { "Late", false, false, 0.5f });
    EXPECT_FALSE (session.isSettled (now)) << "Late is at 3: the numbers changed";
    EXPECT_TRUE (session.tracks()[0].solo) << "feedback under the new numbers is not applied to the old";
    EXPECT_FLOAT_EQ (session.tracks()[0].pan, -0.5f);

    dumpStrip (2, { "Bass", false, true, -0.5f });
    dumpStrip (3, { "Noise" });
    feed (fb (Kind::listStale));
    EXPECT_TRUE (session.wantsList (now));

    // After the new list, each id follows its name to the new position rather than staying with
    // the old ssid.
    ASSERT_NO_FATAL_FAILURE (list ({ { "Late", false, false, 0.5f }, { "Bass", false, true, -0.5f }, { "Noise" } }));
    EXPECT_TRUE (session.isSettled (now));
    EXPECT_EQ (names(), juce::StringArray ({ "Late", "Bass", "Noise" }));
    EXPECT_EQ (idOf ("Late"), late);
    EXPECT_EQ (idOf ("Bass"), bass);
    EXPECT_EQ (idOf ("Noise"), noise);
    EXPECT_TRUE (session.tracks()[1].solo);
}

TEST_F (SessionModel, AnAddedTrackGetsANewIdAndNobodyElsesIdChanges)
{
    struct Case
    {
        const char* name;
        int insertAt;   // ssid of the new track
    };

    for (const auto& c : { Case { "at the end", 4 }, Case { "at the top", 1 }, Case { "in the middle", 2 } })
    {
        // clear() resets the session between cases, so each case starts from a fresh list of A, B
        // and C.
        session.clear();
        session.requestList (now);
        ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "B" }, { "C" } }));
        const std::map<juce::String, std::int64_t> before { { "A", idOf ("A") }, { "B", idOf ("B") }, { "C", idOf ("C") } };

        std::vector<StripState> next { { "A" }, { "B" }, { "C" } };
        // insertAt 4 appends, 1 puts "New" before A, and 2 puts it between A and B.
        next.insert (next.begin() + (c.insertAt - 1), StripState { "New" });

        // The dump under the new numbers, then the stale list.
        for (size_t i = 0; i < next.size(); ++i)
        {
            dumpStrip ((int) i + 1, next[i]);
            EXPECT_EQ (names(), juce::StringArray ({ "A", "B", "C" })) << c.name << ": no name changes before the list";
        }

        // Even after twice the rename hold, the shifted names in the dump are not taken as
        // renames.
        advance (ArdourSession::kRenameHoldMs * 2);
        EXPECT_EQ (names(), juce::StringArray ({ "A", "B", "C" })) << c.name;
        feed (fb (Kind::listStale));
        ASSERT_NO_FATAL_FAILURE (list (next));

        EXPECT_EQ (names()[c.insertAt - 1], "New") << c.name;
        for (const auto& [name, id] : before)
            EXPECT_EQ (idOf (name.toRawUTF8()), id) << c.name << ": " << name;

        EXPECT_NE (idOf ("New"), 0) << c.name;
        for (const auto& [name, id] : before)
            EXPECT_NE (idOf ("New"), id) << c.name;
    }
}

TEST_F (SessionModel, ARemovedTrackLeavesAtTheNextList)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "B" }, { "C" } }));
    const auto c = idOf ("C");

    // Ardour re-sends the remaining strips (nothing clears the vanished one), then "/strip/list".
    dumpStrip (1, { "A" });
    dumpStrip (2, { "C" });
    feed (fb (Kind::listStale));
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "C" } }));

    EXPECT_EQ (names(), juce::StringArray ({ "A", "C" }));
    EXPECT_EQ (idOf ("C"), c);
}

TEST_F (SessionModel, ASelectionInArdoursWindowCostsAListButChangesNothing)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "B" } }));
    const auto tracksBefore = session.tracks();

    // A selection plus a repeated dump changes nothing and stays settled. The stale list that
    // follows leaves every lomId as it was.
    feed (fb (Kind::select, 2, "", true));
    dumpStrip (1, { "A" });
    dumpStrip (2, { "B" });
    EXPECT_TRUE (session.isSettled (now));

    feed (fb (Kind::listStale));
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" }, { "B" } }));

    const auto tracksAfter = session.tracks();
    ASSERT_EQ (tracksAfter.size(), tracksBefore.size());
    for (size_t i = 0; i < tracksAfter.size(); ++i)
        EXPECT_EQ (tracksAfter[i].lomId, tracksBefore[i].lomId);
}

TEST_F (SessionModel, FeedbackForStripsBeyondTheListAsksForTheListAgain)
{
    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list ({ { "A" } }));

    // Solo for ssid 9, beyond a one-track list, unsettles the session. A new list is wanted only
    // after kSuspectRelistMs.
    feed (fb (Kind::solo, 9, "", true));
    EXPECT_FALSE (session.isSettled (now));
    EXPECT_FALSE (session.wantsList (now)) << "Ardour's own \"/strip/list\" is waited for a moment";
    advance (ArdourSession::kSuspectRelistMs);
    EXPECT_TRUE (session.wantsList (now));
}

TEST_F (SessionModel, AListThatNeverEndsIsAskedForAgain)
{
    session.requestList (now);
    session.listRequested (now);
    // The list never gets its listEnd, so after kListTimeoutMs a list is wanted again and none is
    // held.
    feed (fb (Kind::track, 1, "A"));
    EXPECT_FALSE (session.wantsList (now));
    advance (ArdourSession::kListTimeoutMs);
    EXPECT_TRUE (session.wantsList (now));
    EXPECT_FALSE (session.hasList());
}

TEST_F (SessionModel, ListsWithGapsOrRepeatsAreNotTrusted)
{
    session.requestList (now);
    session.listRequested (now);
    // ssid 1 appears twice and ssid 2 is missing, so the list is rejected and asked for again
    // after kSuspectRelistMs.
    feed (fb (Kind::track, 1, "A"));
    feed (fb (Kind::track, 1, "A again"));
    feed (fb (Kind::track, 3, "C"));
    feed (fb (Kind::listEnd));

    EXPECT_FALSE (session.hasList());
    EXPECT_FALSE (session.isSettled (now));
    advance (ArdourSession::kSuspectRelistMs);
    EXPECT_TRUE (session.wantsList (now));
}

TEST_F (SessionModel, ThousandsOfTracksAndEndlessNamesAreKept)
{
    std::vector<StripState> many;
    // StripState holds only a const char*, so storage owns the names. The pointers are taken only
    // after storage is complete, so none of them moves while many is in use.
    std::vector<std::string> storage;
    storage.reserve (1000);

    for (int i = 0; i < 1000; ++i)
        storage.push_back ("Track " + std::to_string (i) + std::string ((size_t) (i % 7) * 300, 'x'));

    for (const auto& s : storage)
        many.push_back ({ s.c_str() });

    session.requestList (now);
    ASSERT_NO_FATAL_FAILURE (list (many));
    ASSERT_EQ (session.size(), 1000);
    EXPECT_TRUE (session.isSettled (now));
    EXPECT_EQ (session.tracks()[999].name, juce::String (storage[999]));
}

} // namespace
