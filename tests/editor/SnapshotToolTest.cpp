#include "editor/TavrinLookAndFeel.h"
#include "support/Signals.h"
#include "views/RenderSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#ifdef KELVRA_ANALYZE_EXECUTABLE

namespace
{
using namespace kelvra::test;

constexpr double kRate = 48000.0;

struct Run
{
    int exitCode = -1;
    std::string out, err;
};

std::string drain (int fd)
{
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = read (fd, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);
    return text;
}

/** Runs kelvra-analyze; stdout is read to the end before stderr, which holds a line at most. */
Run runAnalyze (const std::vector<std::string>& arguments)
{
    int out[2], err[2];
    if (pipe (out) != 0 || pipe (err) != 0)
        return {};

    const auto child = fork();
    if (child == 0)
    {
        dup2 (out[1], STDOUT_FILENO);
        dup2 (err[1], STDERR_FILENO);
        close (out[0]); close (out[1]); close (err[0]); close (err[1]);
        std::vector<char*> argv { const_cast<char*> (KELVRA_ANALYZE_EXECUTABLE) };
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (127);
    }

    close (out[1]);
    close (err[1]);
    Run run;
    run.out = drain (out[0]);
    run.err = drain (err[0]);
    close (out[0]);
    close (err[0]);
    int status = 0;
    waitpid (child, &status, 0);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}

class SnapshotTool : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    /** A stereo WAV: `first` seconds of loud white noise, then `second` seconds of a quiet
        100 Hz tone. */
    std::string writeNoise (double first, double second)
    {
        const auto file = folder.getChildFile ("noise.wav");
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, 2, 24, {}, 0));
        stream.release();

        const auto n1 = (int) (first * kRate), n2 = (int) (second * kRate);
        auto loud = whiteNoise (n1, 1, 0.5f);
        const auto quiet = sine (100.0, kRate, n2, 0.05);

        juce::AudioBuffer<float> buffer (2, n1 + n2);
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, loud.data(), n1);
            buffer.copyFrom (c, n1, quiet.data(), n2);
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file.getFullPathName().toStdString();
    }

    juce::Image picture() const
    {
        return juce::ImageFileFormat::loadFrom (folder.getChildFile ("shots").getChildFile ("spectrum.png"));
    }

    std::string shots() const { return folder.getChildFile ("shots").getFullPathName().toStdString(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kelvra-snapshot-test", "", false);
};

TEST_F (SnapshotTool, WritesTheWholeWindowAndLeavesTheReadingsAsTheyWere)
{
    const auto file = writeNoise (2.0, 2.0);
    const auto plain = runAnalyze ({ file });
    const auto withPicture = runAnalyze ({ "--snapshot", shots(), "--ref-genre", "4", "--range", "120", file });

    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (withPicture.exitCode, 0) << withPicture.err;
    EXPECT_EQ (withPicture.out, plain.out) << "the JSON does not depend on the picture";
    EXPECT_TRUE (withPicture.err.empty());

    const auto image = picture();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 605);
    dumpImage (image, "tool-snapshot");

    // The end of the file (the tone), not its start (noise): the curve is high near 100 Hz only.
    const auto plotTop = 86 + 16, plotBottom = 605 - 83 - 18;
    const auto xOf = [] (float hz) { return juce::roundToInt (34.0f + 1038.0f * std::log (hz / 20.0f) / std::log (1000.0f)); };
    const auto curveRow = [&] (float hz)
    {
        for (int y = plotTop; y < plotBottom; ++y)
            if (nearColour (image.getPixelAt (xOf (hz), y), themeAccentBright, 40))
                return y;
        return plotBottom;
    };
    EXPECT_LT (curveRow (100.0f) + 40, curveRow (5000.0f));

    // The REF corridor and its caption, the 120 dB range's 20-dB grid, and the LUFS-S readout.
    EXPECT_GT (countPixels (image, { 34, plotTop, 1038, plotBottom - plotTop },
                            [] (juce::Colour c) { return c.getRed() > 45 && c.getRed() > c.getBlue() + 25; }),
               100);
    EXPECT_GT (countPixels (image, { 900, 10, 170, 26 }, [] (juce::Colour c) { return c.getRed() > 200; }), 20);
}

TEST_F (SnapshotTool, FreezeKeepsTheEarlierCurve)
{
    const auto file = writeNoise (2.0, 2.0);
    const auto run = runAnalyze ({ "--snapshot", shots(), "--freeze-at", "1.5", file });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The frozen white-noise curve (dashed, light grey) lies far above the quiet end at 5 kHz.
    const auto image = picture();
    const auto x = juce::roundToInt (34.0f + 1038.0f * std::log (5000.0f / 20.0f) / std::log (1000.0f));
    const auto grey = countPixels (image, { x - 15, 86 + 30, 31, 300 }, [] (juce::Colour c)
                                   { return c.getRed() > 80 && std::abs (c.getRed() - c.getGreen()) < 12
                                            && std::abs (c.getGreen() - c.getBlue()) < 12; });
    EXPECT_GT (grey, 5);
}

TEST_F (SnapshotTool, BadPictureOptionsAreUsageErrors)
{
    const auto file = writeNoise (0.5, 0.1);
    const auto blocker = folder.getChildFile ("a-file");
    blocker.replaceWithText ("x");

    struct Case { std::vector<std::string> arguments; int exitCode; };
    const Case cases[] = {
        { { "--ref-genre", "2", file }, 2 },
        { { "--snapshot", shots(), "--ref-genre", "5", file }, 2 },
        { { "--snapshot", shots(), "--range", "70", file }, 2 },
        { { "--snapshot", shots(), "--freeze-at", "-1", file }, 2 },
        { { "--snapshot", blocker.getChildFile ("inside").getFullPathName().toStdString(), file }, 3 },
    };

    for (const auto& c : cases)
    {
        const auto run = runAnalyze (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments[1];
        EXPECT_TRUE (run.out.empty()) << c.arguments[1];
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace

#endif
