// Ardour's saved session read for ids and colours, and found from the snapshot name.

#include "SessionFile.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
using kelvra::ardour::SavedSession;

// Builds one Route with an id, name, PresentationInfo order, flags and colour, plus an IO child.
// Values are pasted in without escaping, so callers pass names already escaped as XML.
juce::String route (const char* id, const char* name, int order, const char* flags, const char* colour)
{
    return juce::String ("<Route version=\"7002\" id=\"") + id + "\" name=\"" + name + "\" default-type=\"audio\">"
           "<PresentationInfo order=\"" + juce::String (order) + "\" flags=\"" + flags + "\" color=\"" + colour + "\"/>"
           "<IO name=\"x\" direction=\"Input\"/></Route>\n";
}

// Wraps the routes in a Session root with Config and Routes children, the shape parseSessionXml
// expects.
juce::String session (const juce::String& routes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7002\" name=\"s\" sample-rate=\"48000\">\n"
           "<Config/><Routes>\n" + routes + "</Routes></Session>\n";
}

TEST (SessionFile, TracksAreReadInTheEditorsOrderWithIdsAndColours)
{
    // File order: master, tracks and busses in creation order, monitor last; the editor's order is
    // PresentationInfo's.
    const auto text = session (route ("28", "Master", 0, "MasterOut,OrderSet", "0")
                               + route ("121", "Mono A", 3, "AudioTrack,OrderSet", "287454020")
                               + route ("189", "Stereo B", 1, "AudioTrack,OrderSet", "0")
                               + route ("259", "Keys", 2, "MidiTrack,OrderSet", "2864434431")
                               + route ("346", "FX Bus", 4, "AudioBus,OrderSet", "0")
                               + route ("400", "Ghost", 5, "AudioTrack,OrderSet,Hidden", "0")
                               + route ("386", "Monitor", 0, "MonitorOut", "0"));

    SavedSession saved;
    juce::String error;
    ASSERT_TRUE (kelvra::ardour::parseSessionXml (text, saved, error)) << error;
    // Of seven routes four are kept: the master, monitor and bus are dropped, while the hidden
    // track stays. Sorted by order, the result is Stereo B (1), Keys (2), Mono A (3), Ghost (5).
    ASSERT_EQ (saved.tracks.size(), 4u);

    EXPECT_EQ (saved.tracks[0].name, "Stereo B");
    EXPECT_EQ (saved.tracks[0].id, 189);
    EXPECT_EQ (saved.tracks[0].colour(), 0);
    EXPECT_EQ (saved.tracks[1].name, "Keys");
    // colour() keeps the top 24 bits of the stored value and drops the low byte, so a stored 0
    // gives 0.
    EXPECT_EQ (saved.tracks[1].colour(), 0xaabbcc);   // 0xaabbccff, RGBA
    EXPECT_EQ (saved.tracks[2].name, "Mono A");
    EXPECT_EQ (saved.tracks[2].id, 121);
    EXPECT_EQ (saved.tracks[2].colour(), 0x112233);   // 0x11223344
    EXPECT_EQ (saved.tracks[3].name, "Ghost");
    EXPECT_TRUE (saved.tracks[3].hidden);

    ASSERT_NE (saved.byName ("Keys"), nullptr);
    EXPECT_EQ (saved.byName ("Keys")->id, 259);
    ASSERT_NE (saved.byId (121), nullptr);
    EXPECT_EQ (saved.byId (121)->name, "Mono A");
    // Lookups see only kept tracks, so neither the bus nor the master is found.
    EXPECT_EQ (saved.byName ("FX Bus"), nullptr);
    EXPECT_EQ (saved.byName ("Master"), nullptr);
}

TEST (SessionFile, RoutesWithoutUsableIdsAreSkippedAndNamesKeepTheirCharacters)
{
    const auto text = session (route ("", "No id", 1, "AudioTrack", "0")
                               + route ("12a", "Bad id", 2, "AudioTrack", "0")
                               + route ("99999999999999999999999", "Huge id", 3, "AudioTrack", "0")
                               + route ("55", "&quot;Kick&quot; &amp; B\xc3\xa4ss", 4, "AudioTrack", "not a number")
                               + "<Route id=\"56\" name=\"No info\"/>\n");

    SavedSession saved;
    juce::String error;
    // Parsing succeeds although several routes are unusable; bad routes are skipped one by one
    // instead of failing the file.
    ASSERT_TRUE (kelvra::ardour::parseSessionXml (text, saved, error)) << error;

    juce::StringArray names;
    for (const auto& t : saved.tracks)
        names.add (t.name);

    // Skipped: an empty id, an id with a trailing letter, and a route with no PresentationInfo.
    EXPECT_FALSE (names.contains ("No id"));
    EXPECT_FALSE (names.contains ("Bad id"));
    EXPECT_FALSE (names.contains ("No info"));
    // Entities in the name are resolved and its UTF-8 characters kept.
    ASSERT_TRUE (names.contains (juce::String::fromUTF8 ("\"Kick\" & B\xc3\xa4ss")));
    // A colour that is not a number gives 0; the track itself is kept.
    EXPECT_EQ (saved.byName (juce::String::fromUTF8 ("\"Kick\" & B\xc3\xa4ss"))->colour(), 0);
}

TEST (SessionFile, FilesThatAreNoSessionAreRefused)
{
    struct Case
    {
        const char* name;
        juce::String text;
    };

    // The last case nests 100000 elements in an otherwise unclosed document.
    const std::vector<Case> cases {
        { "empty", "" },
        { "not XML", "Session name=x" },
        { "another root", "<Ardour><Routes/></Ardour>" },
        { "cut off", "<Session><Routes><Route id=\"1\" name=\"x\">" },
        { "nested too deeply", "<Session>" + juce::String::repeatedString ("<a>", 100000) },
    };

    for (const auto& c : cases)
    {
        SavedSession saved;
        juce::String error;
        EXPECT_FALSE (kelvra::ardour::parseSessionXml (c.text, saved, error)) << c.name;
        // Every refusal fills error and leaves tracks empty, so callers never see a partial list.
        EXPECT_TRUE (error.isNotEmpty()) << c.name;
        EXPECT_TRUE (saved.tracks.empty()) << c.name;
    }
}

class SessionFileLookup : public kelvra::test::ScratchFolder
{
protected:
    SessionFileLookup() : ScratchFolder ("kelvra-session-file") {}
};

TEST_F (SessionFileLookup, TheSnapshotIsFoundInTheRecentSessions)
{
    const auto config = folder.getChildFile ("config/ardour7");
    const auto older = folder.getChildFile ("sessions/older");
    const auto newer = folder.getChildFile ("sessions/newer");
    ASSERT_TRUE (config.createDirectory());
    ASSERT_TRUE (older.createDirectory());
    ASSERT_TRUE (newer.createDirectory());

    // mix exists in both folders, take2 only in the older one, and the older mix has a different
    // track id from the newer.
    ASSERT_TRUE (older.getChildFile ("mix.ardour").replaceWithText (session (route ("5", "Old", 1, "AudioTrack", "0")), false, false, "\n"));
    ASSERT_TRUE (older.getChildFile ("take2.ardour").replaceWithText (session ({}), false, false, "\n"));
    ASSERT_TRUE (newer.getChildFile ("mix.ardour").replaceWithText (session (route ("7", "New", 1, "AudioTrack", "0")), false, false, "\n"));

    // Pairs of lines, most recent first.
    ASSERT_TRUE (config.getChildFile ("recent").replaceWithText ("mix\n" + newer.getFullPathName() + "\nolder\n"
                                                                 + older.getFullPathName() + "\n"));

    // One folder per pair of lines, in the order recent lists them.
    const auto folders = kelvra::ardour::recentSessionFolders (config);
    ASSERT_EQ (folders.size(), 2);
    EXPECT_EQ (folders[0], newer);

    // The newer folder is listed first, so its mix wins. take2 is found only by going on to the
    // older folder.
    EXPECT_EQ (kelvra::ardour::findSessionFile ("mix", config), newer.getChildFile ("mix.ardour"));
    EXPECT_EQ (kelvra::ardour::findSessionFile ("take2", config), older.getChildFile ("take2.ardour"));
    EXPECT_EQ (kelvra::ardour::findSessionFile ("nothing", config), juce::File());
    // A name with path parts, or one of only whitespace, gives the default File instead of a
    // lookup.
    EXPECT_EQ (kelvra::ardour::findSessionFile ("../older/mix", config), juce::File()) << "a name is not a path";
    EXPECT_EQ (kelvra::ardour::findSessionFile (" ", config), juce::File());

    SavedSession saved;
    juce::String error;
    // Track id 7 confirms the newer mix was read, not the older one with id 5.
    ASSERT_TRUE (kelvra::ardour::readSessionFile (newer.getChildFile ("mix.ardour"), saved, error)) << error;
    ASSERT_EQ (saved.tracks.size(), 1u);
    EXPECT_EQ (saved.tracks[0].id, 7);

    // A file that does not exist is refused.
    EXPECT_FALSE (kelvra::ardour::readSessionFile (folder.getChildFile ("missing.ardour"), saved, error));
}

TEST (SessionFile, ArdoursProgramsAreTold)
{
    // Accepted names carry a dash and a version after ardour or hardour, or are luasession. Bare
    // ardour, ardour7-lua, the scanner, other programs and the empty name are not accepted.
    for (const auto* name : { "ardour-7.3.0~ds0", "hardour-7.3.0~ds0", "luasession", "ardour-8.12" })
        EXPECT_TRUE (kelvra::ardour::isArdourProgram (name)) << name;

    for (const auto* name : { "ardour-vst3-scanner", "ardour7-lua", "kelvra-ardour-link", "ardour", "bash", "" })
        EXPECT_FALSE (kelvra::ardour::isArdourProgram (name)) << name;
}

} // namespace
