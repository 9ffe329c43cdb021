/*
 * Runs the analyze executable on generated WAV files and checks the PNG pictures that --snapshot
 * writes into a shots folder inside the scratch folder. Each test builds audio with the signal
 * helpers and runs the tool through runAnalyze. It then loads the pictures and probes pixels at
 * coordinates derived from the fixed 1080 by 605 layout: plot edges, a log-frequency x axis and
 * header readout boxes. Bad options are checked by exit code and a single-line stderr message. The
 * whole suite compiles only when KELVRA_ANALYZE_EXECUTABLE is defined.
 */
#include "theme/TavrinLookAndFeel.h"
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

// Every generated file uses this rate, and sample counts are seconds times it, so 2.0 s is 96000
// samples.
constexpr double kRate = 48000.0;

using Run = ToolRun;

// Inputs and the shots directory are all resolved inside the ScratchFolder's folder, named by the
// string passed to its constructor.
class SnapshotTool : public ScratchFolder
{
protected:
    SnapshotTool() : ScratchFolder ("kelvra-snapshot-test") {}

    /** A stereo WAV: `first` seconds of loud white noise, then `second` seconds of a quiet
        100 Hz tone. */
    std::string writeNoise (double first, double second)
    {
        const auto file = folder.getChildFile ("noise.wav");
        // Durations become sample counts by truncation: 0.1 s gives 4800 samples.
        const auto n1 = (int) (first * kRate), n2 = (int) (second * kRate);
        auto loud = whiteNoise (n1, 1, 0.5f);
        const auto quiet = sine (100.0, kRate, n2, 0.05);

        // Both sections sit back to back: noise fills [0, n1) and the tone fills [n1, n1 + n2).
        juce::AudioBuffer<float> buffer (2, n1 + n2);
        // The same mono noise and tone are copied into both channels, so left and right are
        // identical.
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, loud.data(), n1);
            buffer.copyFrom (c, n1, quiet.data(), n2);
        }

        writeAudioFile (file, buffer, kRate, 24);
        return file.getFullPathName().toStdString();
    }

    juce::Image picture() const
    {
        // Yields an invalid image when spectrum.png is missing or unreadable, which callers can
        // detect with isValid before probing pixels.
        return juce::ImageFileFormat::loadFrom (folder.getChildFile ("shots").getChildFile ("spectrum.png"));
    }

    // The directory passed to --snapshot; every picture is read back from here by file name.
    std::string shots() const { return folder.getChildFile ("shots").getFullPathName().toStdString(); }
};

TEST_F (SnapshotTool, WritesTheWholeWindowAndLeavesTheReadingsAsTheyWere)
{
    // Two seconds of noise, then two of tone, so a curve that reflects the end of the file shows
    // only the tone.
    const auto file = writeNoise (2.0, 2.0);
    const auto plain = runAnalyze ({ file });
    // The same input with picture options added; --ref-genre 4 and --range 120 are accepted,
    // whereas 5 and 70 are usage errors in the last test.
    const auto withPicture = runAnalyze ({ "--snapshot", shots(), "--ref-genre", "4", "--range", "120", file });

    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (withPicture.exitCode, 0) << withPicture.err;
    EXPECT_EQ (withPicture.out, plain.out) << "the JSON does not depend on the picture";
    // A successful snapshot run prints nothing on stderr.
    EXPECT_TRUE (withPicture.err.empty());

    const auto image = picture();
    ASSERT_TRUE (image.isValid());
    // All pixel coordinates below assume this fixed 1080 by 605 layout.
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 605);
    dumpImage (image, "tool-snapshot");

    // The end of the file (the tone), not its start (noise): the curve is high near 100 Hz only.
    const auto plotTop = 86 + 16, plotBottom = 605 - 83 - 18;
    // Log axis from 20 Hz at x 34 to 20 kHz at x 1072 (34 + 1038); 100 Hz gives 34 + 1038 * ln 5 /
    // ln 1000 ≈ 276, and 5 kHz gives about 864.
    const auto xOf = [] (float hz) { return juce::roundToInt (34.0f + 1038.0f * std::log (hz / 20.0f) / std::log (1000.0f)); };
    // Scans one column down from the plot top (y 102) and returns the first row near the bright
    // accent. A column with no curve reports the plot bottom (y 504), the lowest possible level.
    const auto curveRow = [&] (float hz)
    {
        for (int y = plotTop; y < plotBottom; ++y)
            if (nearColour (image.getPixelAt (xOf (hz), y), themeAccentBright, 40))
                return y;
        return plotBottom;
    };
    // Smaller y is higher, so the 100 Hz curve must sit more than 40 rows above the 5 kHz one.
    EXPECT_LT (curveRow (100.0f) + 40, curveRow (5000.0f));

    // The REF corridor and its caption, the 120 dB range's 20-dB grid, and the LUFS-S readout.
    EXPECT_GT (countPixels (image, { 34, plotTop, 1038, plotBottom - plotTop },
                            [] (juce::Colour c) { return c.getRed() > 45 && c.getRed() > c.getBlue() + 25; }),
               100);
    // Bright red pixels in the header strip from x 900 to 1070.
    EXPECT_GT (countPixels (image, { 900, 10, 170, 26 }, [] (juce::Colour c) { return c.getRed() > 200; }), 20);
}

TEST_F (SnapshotTool, FreezeKeepsTheEarlierCurve)
{
    const auto file = writeNoise (2.0, 2.0);
    // Freezing at 1.5 s falls inside the two seconds of noise, so the frozen curve records noise
    // while the live curve ends on the tone.
    const auto run = runAnalyze ({ "--snapshot", shots(), "--freeze-at", "1.5", file });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The frozen white-noise curve (dashed, light grey) lies far above the quiet end at 5 kHz.
    const auto image = picture();
    // Column of 5 kHz, about 864, from the same log mapping as xOf in the first test.
    const auto x = juce::roundToInt (34.0f + 1038.0f * std::log (5000.0f / 20.0f) / std::log (1000.0f));
    // A 31-pixel band centred on that column, 300 rows down from y 116, searched for light neutral
    // pixels whose channels differ by under 12.
    const auto grey = countPixels (image, { x - 15, 86 + 30, 31, 300 }, [] (juce::Colour c)
                                   { return c.getRed() > 80 && std::abs (c.getRed() - c.getGreen()) < 12
                                            && std::abs (c.getGreen() - c.getBlue()) < 12; });
    EXPECT_GT (grey, 5);
}

TEST_F (SnapshotTool, PaintsScopeAndStereoTabsToo)
{
    // Two seconds of a 100 Hz tone in both channels under independent noise in each: narrow in
    // the low bands, wide in the high ones.
    const auto file = folder.getChildFile ("stereo.wav");
    {
        const auto n = (int) (2.0 * kRate);
        const auto tone = sine (100.0, kRate, n, 0.4);
        // The different second arguments give the channels different noise over a shared tone, so
        // they agree only where the tone dominates.
        const auto noiseL = whiteNoise (n, 3, 0.2f), noiseR = whiteNoise (n, 4, 0.2f);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, tone[(size_t) i] + noiseL[(size_t) i]);
            buffer.setSample (1, i, tone[(size_t) i] + noiseR[(size_t) i]);
        }
        writeAudioFile (file, buffer, kRate, 24);
    }

    // A plain --snapshot run must also write scope.png, stereo-lissajous.png and
    // stereo-midside.png.
    const auto run = runAnalyze ({ "--snapshot", shots(), file.getFullPathName().toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto load = [&] (const char* name) { return juce::ImageFileFormat::loadFrom (folder.getChildFile ("shots").getChildFile (name)); };
    const auto scope = load ("scope.png"), lissajous = load ("stereo-lissajous.png"), midSide = load ("stereo-midside.png");

    // ASSERT inside the loop ends the test at the first invalid picture, before the later probes
    // read it.
    for (const auto* image : { &scope, &lissajous, &midSide })
    {
        ASSERT_TRUE (image->isValid());
        EXPECT_EQ (image->getWidth(), 1080);
        EXPECT_EQ (image->getHeight(), 605);

        // The TP readout (bright teal, at the header's right end) is filled in.
        EXPECT_GT (countPixels (*image, { 1000, 10, 66, 26 }, [] (juce::Colour c) { return nearColour (c, themeAccentBright, 60); }), 10);
    }

    dumpImage (scope, "tool-scope");
    dumpImage (lissajous, "tool-stereo-lissajous");
    dumpImage (midSide, "tool-stereo-midside");

    // Scope: a trace across the plot, locked on the tone's rising edges.
    const auto content = juce::Rectangle<int> (0, 86 + 40, 1080, 605 - 83 - 86 - 40);
    // The content band starts 40 rows under the 86-pixel header and stops 83 rows above the
    // bottom: y 126 for 396 rows. Over 2000 strongly green pixels means a trace spans it.
    EXPECT_GT (countPixels (scope, content, [] (juce::Colour c) { return c.getGreen() > 120 && c.getGreen() > c.getRed() + 80; }), 2000);
    // LOCKED in the accent colour, right-aligned in the box from x 886 to 1074 just under the
    // header, must score above 0.9.
    EXPECT_GT (textCoverage (scope, TavrinLookAndFeel::getMonoFont (16.0f), "LOCKED", { 1080 - 194.0f, 86 + 4.0f, 188.0f, 20.0f },
                             juce::Justification::centredRight, themeAccent, juce::Colour (0xff0a0a0du)),
               0.9f);

    // Lissajous: dots in the main area.
    const auto isCyan = [] (juce::Colour c) { return c.getBlue() > 60 && c.getBlue() > c.getGreen() + 10 && c.getRed() < 60; };
    // The area left of x 830 below the header holds the Lissajous dots.
    EXPECT_GT (countPixels (lissajous, { 0, 86, 830, 436 }, isCyan), 200);

    // Mid/side bars: the Low band (the tone) is mostly mid, Air (the noise) half and half.
    const auto s = (814.0f - 8.0f - 96.0f) / 7.0f, b = (s - 4.0f) / 2.0f;
    // Seven bands share 710 px (814 - 8 - 96), so each slot s ≈ 101.4 and each bar b ≈ 48.7. Band
    // 1's probe column is 12 + 117.4 + 24.4 ≈ 154 and band 6's is about 741, the middle of the
    // first of its two bars.
    const auto midTop = [&] (int band)
    {
        const auto x = juce::roundToInt (12.0f + (float) band * (s + 16.0f) + b / 2.0f);
        // Top row of the green pixels in a one-pixel column from y 95; a taller bar has a smaller
        // top.
        return extentOf (midSide, { x, 86 + 9, 1, 400 }, [] (juce::Colour c) { return c.getGreen() > 60 && c.getGreen() > c.getBlue() + 15; }).getY();
    };
    // Band 1's mid bar must reach at least 100 rows higher than band 6's.
    EXPECT_LT (midTop (1) + 100, midTop (6));
}

TEST_F (SnapshotTool, BadPictureOptionsAreUsageErrors)
{
    // A short file is enough, since every case must fail on its options.
    const auto file = writeNoise (0.5, 0.1);
    // A regular file used as a parent directory, so the shots folder cannot be created inside it.
    const auto blocker = folder.getChildFile ("a-file");
    blocker.replaceWithText ("x");

    struct Case { std::vector<std::string> arguments; int exitCode; };
    // Exit code 2 marks rejected option values, including --ref-genre without --snapshot; 3 marks
    // a snapshot directory that cannot be made.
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
        // arguments[1] labels each failure: the value "2" in the first case and the shots path in
        // the others.
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments[1];
        EXPECT_TRUE (run.out.empty()) << c.arguments[1];
        // Exactly one newline: each error is a single stderr line, with nothing on stdout.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace

#endif
