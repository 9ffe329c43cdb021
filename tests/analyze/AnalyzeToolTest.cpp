/*
 * Tests the kelvra-analyze tool end to end: each test writes synthetic audio into the fixture's
 * scratch folder, runs the tool on the returned path and checks the exit code, stderr and the JSON
 * parsed from stdout. The write and writeText helpers share the fixture's folder, so a file must
 * be written before its path is passed to analyze. The tests cover the full key set and its order,
 * keys left null when a signal is too short or silent to measure, channel counts, options that
 * reshape only the spectrum, non-finite samples, and refused usage or input.
 */
#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The default rate of every file written here, and the value the sampleRate key must report back
// exactly.
constexpr double kRate = 48000.0;

using Outcome = kelvra::test::ToolRun;

// Runs the tool with these arguments and returns its exit code together with the captured stdout
// and stderr as out and err, which every test inspects.
Outcome analyze (const std::vector<std::string>& arguments)
{
    return kelvra::test::runAnalyze (arguments);
}

/** The generated files live in the fixture's scratch folder. */
class AnalyzeTool : public kelvra::test::ScratchFolder
{
protected:
    AnalyzeTool() : ScratchFolder ("kelvra-analyze-test") {}

    /** Writes channel vectors as a WAV, AIFF or FLAC file (chosen by the extension). */
    std::string write (const juce::String& name, const std::vector<std::vector<float>>& channels, double rate = kRate,
                       int bits = 24)
    {
        // The fixture's folder is shared by every helper, so a name used twice in one test
        // overwrites the earlier file.
        const auto file = folder.getChildFile (name);
        // Channel 0 sets the length of every channel, so all vectors must be at least as long; a
        // set of empty vectors gives a zero-length file, which the "empty" case relies on.
        const auto length = channels[0].size();
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) length);
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data(), (int) length);

        // A failed write is recorded as a test failure, but an empty path is returned so the test
        // can go on; callers that need the file check for that empty path.
        const auto written = kelvra::test::writeAudioFile (file, buffer, rate, bits);
        EXPECT_TRUE (written) << name;
        if (! written)
            return {};

        return file.getFullPathName().toStdString();
    }

    // Writes arbitrary text under whatever name is given, so a file with an audio extension can
    // hold no audio at all.
    std::string writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file.getFullPathName().toStdString();
    }
};

// A parse failure is reported with JUCE's message, and the test carries on with whatever the var
// holds.
juce::var parse (const Outcome& outcome)
{
    juce::var json;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (outcome.out.c_str()), json);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return json;
}

// ASSERT inside this void helper returns only from the helper, so the test continues after a
// failed check. JSON integers parse as int, so whole numbers pass as well as doubles.
void expectFloats (const juce::var& array, size_t size, const char* key)
{
    ASSERT_TRUE (array.isArray()) << key;
    ASSERT_EQ ((size_t) array.size(), size) << key;
    for (const auto& v : *array.getArray())
        ASSERT_TRUE ((v.isDouble() || v.isInt()) && std::isfinite ((double) v)) << key;
}
}

TEST_F (AnalyzeTool, StereoFileGivesEveryKey)
{
    // An amplitude of 0.5 is -6.02 dBFS.
    const auto tone = kelvra::test::sine (997.0, kRate, (int) (4.0 * kRate), 0.5);
    const auto path = write ("tone.wav", { tone, tone });
    const auto outcome = analyze ({ path });

    ASSERT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (outcome.err.empty());
    const auto json = parse (outcome);

    EXPECT_EQ ((double) json["sampleRate"], kRate);
    EXPECT_EQ ((int) json["channels"], 2);
    EXPECT_DOUBLE_EQ ((double) json["seconds"], 4.0);

    // A -6 dBFS 997 Hz sine in both channels: -6.02 LUFS once 30 hops are in.
    EXPECT_NEAR ((double) json["lufsShortTerm"], -6.02, 0.03);
    // With 100 ms hops (30 of them per 3 s window), 4 s of audio give 40 short-term values, and
    // the last of them must equal lufsShortTerm exactly.
    expectFloats (json["lufsShortTermSeries"], 40, "lufsShortTermSeries");
    EXPECT_EQ ((double) json["lufsShortTermSeries"][39], (double) json["lufsShortTerm"]);
    // The momentary series has 37 values, three fewer than the short-term series; its last value
    // must read the tone's level.
    expectFloats (json["lufsMomentarySeries"], 37, "lufsMomentarySeries");
    EXPECT_NEAR ((double) json["lufsMomentarySeries"][36], -6.02, 0.03);

    EXPECT_NEAR ((double) json["lufsIntegrated"], -6.02, 0.03);
    EXPECT_NEAR ((double) json["loudnessRange"], 0.0, 0.01) << "a steady tone";

    EXPECT_NEAR ((double) json["truePeakDb"], -6.02 + 0.39, 0.03);
    // The plug-in's own estimate must never read below the sample-based peak.
    EXPECT_GE ((double) json["truePeakMaxDb"], (double) json["truePeakDb"]);
    // The two channels are identical, so their correlation is 1.
    EXPECT_NEAR ((double) json["correlation"], 1.0, 1.0e-4);
    expectFloats (json["bandMidSideDb"], 7, "bandMidSideDb");
    EXPECT_EQ ((double) json["bandMidSideDb"][3], 80.0);

    const auto& spectrum = json["spectrum"];
    // All four spectrum arrays have 512 points, spanning 20 Hz to 20 kHz (see below).
    for (const auto* key : { "freqHz", "levels", "rawLevels", "peaks" })
        expectFloats (spectrum[key], 512, key);
    EXPECT_NEAR ((double) spectrum["freqHz"][0], 20.0, 1.0e-3);
    EXPECT_NEAR ((double) spectrum["freqHz"][511], 20000.0, 0.1);
}

TEST_F (AnalyzeTool, OneFileGivesTheKeysItAlwaysGaveWithTheStandardTruePeak)
{
    // A tone at a quarter of the rate, 45 degrees off its crests: every sample at -3 dB of a
    // full-scale true peak.
    const auto n = (int) (3.5 * kRate);
    // 12000 Hz is kRate / 4, and a phase of 2π/8 is 45°, so every sample is ±sin 45° ≈ 0.707,
    // which is -3.01 dB.
    const auto tone = kelvra::test::sine (12000.0, kRate, n, 1.0, 0, kelvra::test::kTwoPi / 8.0);
    const auto outcome = analyze ({ write ("overs.wav", { tone, tone }, kRate, 32) });
    ASSERT_EQ (outcome.exitCode, 0) << outcome.err;

    const auto json = parse (outcome);
    juce::StringArray keys;
    for (const auto& property : json.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    // The JSON key order is checked exactly, so adding, removing or reordering a key in the tool's
    // output fails this test.
    EXPECT_EQ (keys.joinIntoString (" "), "sampleRate channels seconds nonFiniteSamples lufsShortTerm lufsIntegrated loudnessRange "
                                          "lufsShortTermSeries lufsMomentarySeries truePeakDb truePeakMaxDb truePeakDbtp correlation "
                                          "bandMidSideDb spectrum");

    EXPECT_NEAR ((double) json["truePeakDbtp"], 0.0, 0.15) << "the standard true peak finds the crests between the samples";
    EXPECT_LT ((double) json["truePeakMaxDb"], -2.9) << "the plug-in's own estimate does not, as designed";
}

TEST_F (AnalyzeTool, KeysWithoutDataAreNull)
{
    const auto tone = kelvra::test::sine (440.0, kRate, (int) kRate, 0.5);
    const auto shortTone = kelvra::test::sine (440.0, kRate, 3000, 0.5);
    const auto tinyTone = kelvra::test::sine (440.0, kRate, 500, 0.5);

    // nullKeys must be present in the JSON with a null value; presentKeys must be non-null. A key
    // that is absent from both lists is not checked.
    struct Case { const char* name; std::string path; std::vector<const char*> nullKeys; std::vector<const char*> presentKeys; };
    const Case cases[] = {
        // One second: momentary values, but no full 3 s window for the loudness range.
        { "mono AIFF", write ("mono.aiff", { tone }),
          { "truePeakDb", "truePeakMaxDb", "correlation", "bandMidSideDb", "loudnessRange" },
          { "lufsShortTerm", "lufsShortTermSeries", "lufsMomentarySeries", "lufsIntegrated", "spectrum", "truePeakDbtp" } },
        { "stereo, shorter than one loudness hop", write ("short.flac", { shortTone, shortTone }),
          { "lufsShortTerm", "lufsShortTermSeries", "lufsMomentarySeries", "lufsIntegrated", "loudnessRange", "correlation" },
          { "truePeakDb", "bandMidSideDb", "spectrum", "truePeakDbtp" } },
        // The standard true peak takes every sample, however few.
        { "stereo, shorter than one spectrum hop", write ("tiny.wav", { tinyTone, tinyTone }),
          { "lufsShortTerm", "lufsShortTermSeries", "lufsMomentarySeries", "lufsIntegrated", "loudnessRange", "correlation",
            "truePeakDb", "truePeakMaxDb", "bandMidSideDb", "spectrum" },
          { "truePeakDbtp" } },
        { "empty", write ("empty.wav", { {}, {} }),
          { "lufsShortTerm", "lufsShortTermSeries", "lufsMomentarySeries", "lufsIntegrated", "loudnessRange", "correlation",
            "truePeakDb", "truePeakMaxDb", "truePeakDbtp", "bandMidSideDb", "spectrum" },
          {} },
        { "silence", write ("silence.wav", { std::vector<float> (48000 * 4, 0.0f), std::vector<float> (48000 * 4, 0.0f) }),
          { "lufsIntegrated", "loudnessRange", "truePeakDbtp" },
          { "lufsShortTerm", "lufsMomentarySeries", "correlation", "truePeakDb", "spectrum" } },
    };

    for (const auto& c : cases)
    {
        const auto outcome = analyze ({ c.path });
        ASSERT_EQ (outcome.exitCode, 0) << c.name << ": " << outcome.err;
        const auto json = parse (outcome);
        auto* object = json.getDynamicObject();
        ASSERT_NE (object, nullptr) << c.name;

        for (const auto* key : c.nullKeys)
        {
            // hasProperty is checked separately because a missing key and a null value both read
            // as void through the [] operator.
            EXPECT_TRUE (object->hasProperty (key)) << c.name << ": " << key;
            EXPECT_TRUE (json[key].isVoid()) << c.name << ": " << key << " should be null";
        }

        for (const auto* key : c.presentKeys)
            EXPECT_FALSE (json[key].isVoid()) << c.name << ": " << key;
    }
}

TEST_F (AnalyzeTool, EveryChannelCountFromOneToEightIsMeasured)
{
    // 3.5 s covers one full 3 s short-term window plus five hops.
    const auto tone = kelvra::test::sine (997.0, kRate, (int) (3.5 * kRate));

    for (int channels = 1; channels <= 8; ++channels)
    {
        // Every channel gets the same tone, so the channel count alone changes the reading.
        const auto path = write ("channels" + juce::String (channels) + ".flac",
                                 std::vector<std::vector<float>> ((size_t) channels, tone));
        const auto outcome = analyze ({ path });
        ASSERT_EQ (outcome.exitCode, 0) << channels << " channels: " << outcome.err;
        const auto json = parse (outcome);

        EXPECT_EQ ((int) json["channels"], channels);
        // Every channel counts with weight 1: a full-scale tone in n channels reads 10 log10 (n / 2).
        EXPECT_NEAR ((double) json["lufsShortTerm"], 10.0 * std::log10 (channels / 2.0), 0.03) << channels << " channels";
        // Correlation is null only when there is a single channel.
        EXPECT_EQ (json["correlation"].isVoid(), channels == 1) << channels << " channels";
    }
}

TEST_F (AnalyzeTool, OptionsChangeTheSpectrumButNotTheLoudness)
{
    const auto noise = kelvra::test::whiteNoise ((int) (3.5 * kRate), 9u, 0.3f);
    const auto path = write ("noise.wav", { noise, noise });

    const auto plain = parse (analyze ({ path }));
    // Block 64, no smoothing, no tilt, FFT order 10 and speed 0.
    const auto options = analyze ({ "--block", "64", "--smoothing", "0", "--slope", "0", "--fft-order", "10", "--speed", "0", path });
    ASSERT_EQ (options.exitCode, 0) << options.err;
    const auto tuned = parse (options);

    // The series are compared as serialised JSON text, so every value must match exactly, not just
    // within a tolerance.
    EXPECT_EQ (juce::JSON::toString (plain["lufsShortTermSeries"]), juce::JSON::toString (tuned["lufsShortTermSeries"]))
        << "loudness does not depend on the block size";

    // No tilt: levels equal raw levels; the default tilt of 4.5 dB per octave makes them differ.
    const auto& levels = tuned["spectrum"]["levels"];
    const auto& raw = tuned["spectrum"]["rawLevels"];
    // ASSERT_EQ stops at the first point that differs, rather than reporting all 512.
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ ((double) levels[j], (double) raw[j]) << "point " << j;
    // The default options must give different levels and raw levels, which shows that the equality
    // above comes from the slope of 0.
    EXPECT_NE ((double) plain["spectrum"]["levels"][0], (double) plain["spectrum"]["rawLevels"][0]);
}

TEST_F (AnalyzeTool, NonFiniteSamplesStillGiveValidJson)
{
    auto left = kelvra::test::sine (997.0, kRate, (int) (4.0 * kRate), 0.5);
    auto right = left;
    // The corrupt region is samples 10000 to 19999 in both channels: 10000 NaNs plus 10000
    // infinities makes the 20000 counted below.
    for (size_t i = 10000; i < 20000; ++i)
    {
        left[i] = std::numeric_limits<float>::quiet_NaN();
        right[i] = std::numeric_limits<float>::infinity();
    }

    // Written at 32 bits, since the expected count of 20000 depends on the values reaching the
    // file non-finite.
    const auto outcome = analyze ({ write ("nan.wav", { left, right }, kRate, 32) });
    ASSERT_EQ (outcome.exitCode, 0) << outcome.err;
    // The JSON must contain no nan or inf literals, which a JSON parser would reject.
    EXPECT_EQ (outcome.out.find ("nan"), std::string::npos);
    EXPECT_EQ (outcome.out.find ("inf"), std::string::npos);
    const auto json = parse (outcome);
    // The damage ends at 20000 / 48000 ≈ 0.42 s, well before the last window, which runs from 1 s
    // to 4 s.
    EXPECT_NEAR ((double) json["lufsShortTerm"], -6.02, 0.03) << "the last 3 s are clean";
    EXPECT_EQ ((int) json["nonFiniteSamples"], 20000);
    EXPECT_NE (outcome.err.find ("warning: "), std::string::npos) << outcome.err;
    EXPECT_NE (outcome.err.find ("20000 samples that are NaN or infinite"), std::string::npos) << outcome.err;
}

// Usage errors must exit with 2, and unreadable or unacceptable input with 3. In every case stdout
// stays empty and stderr holds exactly one prefixed line.
TEST_F (AnalyzeTool, BadUsageAndBadInputExitWithOneLine)
{
    const auto tone = kelvra::test::sine (440.0, kRate, 1000, 0.5);
    const auto good = write ("good.wav", { tone, tone });
    const auto text = writeText ("notes.wav", "not audio at all");

    // A WAV header cut off in the middle.
    const auto truncated = folder.getChildFile ("truncated.wav");
    juce::MemoryBlock header;
    juce::File (good).loadFileAsData (header);
    // Keeps only the first 20 bytes of a valid WAV file, so the header stops midway.
    truncated.replaceWithData (header.getData(), 20);

    struct Case { const char* name; std::vector<std::string> arguments; int exitCode; };
    const Case cases[] = {
        { "no arguments", {}, 2 },
        { "unknown option", { "--loud", good }, 2 },
        { "option without a value", { good, "--block" }, 2 },
        { "block 0", { "--block", "0", good }, 2 },
        { "block too large", { "--block", "4097", good }, 2 },
        { "block not a number", { "--block", "12abc", good }, 2 },
        { "fft order 9", { "--fft-order", "9", good }, 2 },
        { "speed 3", { "--speed", "3", good }, 2 },
        { "negative smoothing", { "--smoothing", "-1", good }, 2 },
        { "smoothing not a number", { "--smoothing", "nan", good }, 2 },
        { "slope infinite", { "--slope", "inf", good }, 2 },
        { "no jobs", { "-j", "0", good }, 2 },
        { "jobs not a number", { "--jobs", "two", good }, 2 },
        { "missing file", { folder.getChildFile ("absent.wav").getFullPathName().toStdString() }, 3 },
        { "not audio", { text }, 3 },
        { "truncated header", { truncated.getFullPathName().toStdString() }, 3 },
    };

    for (const auto& c : cases)
    {
        const auto outcome = analyze (c.arguments);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE (outcome.out.empty()) << c.name << ": no JSON at all";
        // rfind from position 0 tests that stderr starts with the prefix.
        EXPECT_EQ (outcome.err.rfind ("kelvra-analyze: ", 0), 0u) << c.name << ": " << outcome.err;
        // Exactly one newline, so the message is one terminated line.
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << c.name << ": one line, got " << outcome.err;
    }
}

TEST_F (AnalyzeTool, MoreThanEightChannelsAreRefused)
{
    const auto tone = kelvra::test::sine (440.0, kRate, 1000, 0.5);
    const auto path = write ("nine.wav", std::vector<std::vector<float>> (9, tone));
    // Makes sure a 9-channel file was actually written, so the refusal below comes from the tool
    // and not from the writer.
    ASSERT_FALSE (path.empty());

    const auto outcome = analyze ({ path });
    EXPECT_EQ (outcome.exitCode, 3);
    EXPECT_TRUE (outcome.out.empty());
    EXPECT_NE (outcome.err.find ("9 channels"), std::string::npos) << outcome.err;
}

TEST_F (AnalyzeTool, HelpGoesToStdout)
{
    const auto outcome = analyze ({ "--help" });
    EXPECT_EQ (outcome.exitCode, 0);
    // The help text must start with the usage line on stdout and exit with 0.
    EXPECT_EQ (outcome.out.rfind ("usage: kelvra-analyze [--block N]", 0), 0u) << outcome.out;
}
