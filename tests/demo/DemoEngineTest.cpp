// The demo's engine, end to end with its real parts (the stand-in script on a loopback port,
// the processor fed by the session player, the editor's capture controller through the bridge):
// what its report says about the demo session. Its timing is not tested.

#include "DemoRun.h"
#include "DemoSession.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::var findTrack (const juce::var& tracks, juce::int64 lomId)
{
    for (const auto& t : *tracks.getArray())
        if ((juce::int64) t["lomId"] == lomId)
            return t;
    return {};
}
}

TEST (DemoEngine, EveryTrackIsMeasuredAndTheMaskingPairCollides)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvra-demo-test", "", false);

    kelvra::demo::DemoOptions options;
    options.outputDirectory = folder;
    const auto outcome = kelvra::demo::runDemo (options);
    ASSERT_TRUE (outcome.ok) << outcome.error;
    EXPECT_NE (outcome.bridgePort, 9877) << "never the DAW-side script's own port";

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (outcome.reportJson.loadFileAsString(), report).wasOk());

    // Every track of the session is listed as measured, at the level its stem was made for:
    // the player played the soloed stem alone, and the capture heard it through the processor.
    const kelvra::demo::DemoSession session;
    const auto& tracks = report["room"]["tracks"];
    ASSERT_TRUE (tracks.isArray());
    ASSERT_EQ (tracks.size(), (int) session.getStems().size());

    for (const auto& stem : session.getStems())
    {
        const auto name = stem.track.name;
        const auto track = findTrack (tracks, stem.track.lomId);
        ASSERT_TRUE (track.isObject()) << name;
        EXPECT_TRUE ((bool) track["measured"]) << name;
        const auto& m = track["measurement"];
        ASSERT_TRUE (m.isObject()) << name;
        EXPECT_NEAR ((double) m["level"], stem.levelLufs, 2.0) << name << ": measured level (the whole mix would read 6 LU louder and more)";
        EXPECT_GT ((double) m["high"], (double) m["low"]) << name << ": a frequency range";
        EXPECT_TRUE ((bool) m["stereo"]) << name;
    }

    // Placement the views rely on: the hats to the right, the pad wide, the kick low and mono.
    const auto hats = findTrack (tracks, 2005)["measurement"];
    const auto pad = findTrack (tracks, 2003)["measurement"];
    const auto kick = findTrack (tracks, 2001)["measurement"];
    EXPECT_GT ((double) hats["balance"], 0.2);
    EXPECT_LT ((double) pad["corr"], 0.6);
    EXPECT_GT ((double) kick["corr"], 0.99);
    EXPECT_LT ((double) kick["high"], 250.0);
    EXPECT_GT ((double) hats["low"], 5000.0);

    // The deliberate masking pair, LEAD and VOX, is among the collisions.
    const auto& collisions = report["room"]["collisions"];
    ASSERT_TRUE (collisions.isArray());
    auto pairFound = false;
    for (const auto& c : *collisions.getArray())
    {
        const auto a = (juce::int64) c["lomIdA"], b = (juce::int64) c["lomIdB"];
        pairFound = pairFound || (a == kelvra::demo::DemoSession::kMaskingA && b == kelvra::demo::DemoSession::kMaskingB)
                              || (a == kelvra::demo::DemoSession::kMaskingB && b == kelvra::demo::DemoSession::kMaskingA);
    }
    EXPECT_TRUE (pairFound) << juce::JSON::toString (collisions);

    // The mix's figures and every picture, also inside the page.
    EXPECT_TRUE (report["lufsIntegrated"].isDouble());
    EXPECT_TRUE (report["loudnessRange"].isDouble());
    EXPECT_EQ (report["settings"]["refGenre"].toString(), "House");
    const auto html = outcome.reportHtml.loadFileAsString();
    for (const auto* picture : { "spectrum.png", "scope.png", "stereo-lissajous.png", "stereo-midside.png", "room.png" })
    {
        EXPECT_GT (folder.getChildFile (picture).getSize(), 10000) << picture;
        EXPECT_TRUE (html.contains ("<figure id=\"" + juce::String (picture).upToLastOccurrenceOf (".", false, false) + "\">")) << picture;
    }

    folder.deleteRecursively();
}
