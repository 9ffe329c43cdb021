// kelvra-analyze --snapshot also draws The Room, with the session of --session.

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#ifdef KELVRA_ANALYZE_EXECUTABLE

namespace
{
using namespace kelvra::test;

ToolRun runAnalyze (const juce::StringArray& arguments)
{
    std::vector<std::string> args;
    for (const auto& a : arguments)
        args.push_back (a.toStdString());
    return kelvra::test::runAnalyze (args);
}

// Each test gets a scratch folder holding one second of stereo white noise, written in SetUp as a
// 16-bit 48 kHz file, which every run of the tool analyses.
class RoomSnapshotTool : public ScratchFolder
{
protected:
    RoomSnapshotTool() : ScratchFolder ("kelvra-room-shot") {}

    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE ends SetUp when the folder's own setup failed, so no audio is
        // written into a folder that is not there.
        ASSERT_NO_FATAL_FAILURE (ScratchFolder::SetUp());
        // The two channels use different seeds, so left and right are different noise.
        const auto left = whiteNoise (48000, 1u, 0.2f);
        const auto right = whiteNoise (48000, 2u, 0.2f);
        ASSERT_TRUE (writeAudioFile (audio, stereoBuffer (left, right), 48000.0, 16));
    }

    juce::File shots() const { return folder.getChildFile ("shots"); }
    // Loads shots/room.png; if the tool wrote no such file the image is invalid, which the tests
    // check with isValid before reading pixels.
    juce::Image room() const { return juce::ImageFileFormat::loadFrom (shots().getChildFile ("room.png")); }

    static juce::String demoSession()
    {
        // The demo session is docs/room-demo-session.json in the directory one level above the
        // test sources.
        return juce::File (KELVRA_TEST_SOURCE_DIR).getParentDirectory().getChildFile ("docs/room-demo-session.json").getFullPathName();
    }

    juce::File audio = folder.getChildFile ("noise.wav");
};

// Counts the pixels in the area that lie within a tolerance of 40 of the amber 0xfff59e0b, the
// colour of the collision tags and of the masking title.
int amberPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    return countPixels (image, area, [] (juce::Colour c) { return nearColour (c, juce::Colour (0xfff59e0bu), 40); });
}

TEST_F (RoomSnapshotTool, DrawsTheMeasuredSessionOfTheFile)
{
    // Snapshot plus session: the tool must exit with 0, write both room.png and spectrum.png, and
    // draw the room at 1080 by 605.
    const auto run = runAnalyze ({ "--snapshot", shots().getFullPathName(), "--session", demoSession(), audio.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    const auto image = room();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 605);
    EXPECT_TRUE (shots().getChildFile ("spectrum.png").existsAsFile());
    dumpImage (image, "tool-room");

    // The Room's content area: the scene with its collision tags, the panel with the masking
    // block (amber title) and the diagnose button (violet).
    const juce::Rectangle<int> scene (0, 86, 1080 - 266, 605 - 86 - 83);
    // Both areas sit between an 86 px band at the top and an 83 px band at the bottom, 436 px
    // tall; the panel is the right 266 px and the scene the remaining 814 px.
    const juce::Rectangle<int> panel (1080 - 266, 86, 266, 605 - 86 - 83);
    EXPECT_GT (amberPixels (image, scene), 100);
    EXPECT_GT (amberPixels (image, panel), 20);
    // A pixel counts as violet when its blue exceeds its green by more than 20 and its red also
    // exceeds its green; over 2000 of them stand for the diagnose button.
    EXPECT_GT (countPixels (image, panel, [] (juce::Colour c) { return c.getBlue() > c.getGreen() + 20 && c.getRed() > c.getGreen(); }), 2000);
}

TEST_F (RoomSnapshotTool, WithoutASessionTheRoomAsksForTheScript)
{
    const auto run = runAnalyze ({ "--snapshot", shots().getFullPathName(), audio.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    const auto image = room();
    ASSERT_TRUE (image.isValid());

    // No node, no tag, no masking: the message in the middle of the scene and the bare panel.
    const juce::Rectangle<int> scene (0, 86, 1080 - 266, 605 - 86 - 83);
    EXPECT_EQ (amberPixels (image, scene), 0);
    // A 500 by 20 strip at the scene's centre must hold more than 50 bright pixels, the message
    // asking for the script.
    EXPECT_GT (countPixels (image, scene.withSizeKeepingCentre (500, 20), [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 50);
    // The point (1000, 300) lies inside the panel (x 814 to 1080, y 86 to 522) and must show the
    // bare background colour.
    EXPECT_EQ (image.getPixelAt (1000, 300), juce::Colour (0xff1a1a1fu));
}

TEST_F (RoomSnapshotTool, BadSessionsAreReported)
{
    const auto notJson = folder.getChildFile ("bad.json");
    notJson.replaceWithText ("{ tracks: ");
    const auto noTracks = folder.getChildFile ("empty.json");
    noTracks.replaceWithText (R"({"tracks": []})");
    const auto bareList = folder.getChildFile ("list.json");
    bareList.replaceWithText (R"([{"lom_id": 1, "index": 0, "name": "KICK"}])");

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };

    // Expected exit codes: --session without --snapshot gives 2; unparseable JSON, an empty track
    // list and a missing file give 3; a bare array of tracks is accepted and gives 0.
    const Case cases[] = {
        { { "--session", demoSession(), audio.getFullPathName() }, 2 },
        { { "--snapshot", shots().getFullPathName(), "--session", notJson.getFullPathName(), audio.getFullPathName() }, 3 },
        { { "--snapshot", shots().getFullPathName(), "--session", noTracks.getFullPathName(), audio.getFullPathName() }, 3 },
        { { "--snapshot", shots().getFullPathName(), "--session", folder.getChildFile ("missing.json").getFullPathName(),
            audio.getFullPathName() }, 3 },
        { { "--snapshot", shots().getFullPathName(), "--session", bareList.getFullPathName(), audio.getFullPathName() }, 0 },
    };

    // EXPECT rather than ASSERT, so every case runs and each failing one is reported with its
    // arguments and the tool's output.
    for (const auto& c : cases)
    {
        const auto run = runAnalyze (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << run.out << run.err;
    }
}

} // namespace

#endif
