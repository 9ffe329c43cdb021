// kelvra-analyze over several files, as the program runs: the album figures against
// libebur128's multi-file functions, the order and exit status with a file that cannot be read,
// the same output whatever the number of jobs, folders, the album's report and the progress line.

#include "BatchRun.h"

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Every file is written at this rate and every libebur128 state is opened with it, so frame counts
// and seconds convert through this one value.
constexpr double kRate = 48000.0;
// At 48 kHz, 4800 frames are 100 ms, the step at which the reference loop takes a short-term
// value.
constexpr int kHop = 4800;               // 100 ms
// Thirty 100 ms hops fill the 3 s short-term window, so the first short-term value exists after
// the 30th hop.
constexpr int kShortTermHops = 30;       // 3 s

using Channels = std::pair<std::vector<float>, std::vector<float>>;

// Stereo white noise at a gain of db dBFS. The right channel's seed is 1000 above the left's, so
// the two channels are generated from different seeds. For example, -20 dB gives a linear gain of
// 0.1.
Channels noise (double seconds, double db, uint32_t seed)
{
    // The frame count is truncated. For example, 7.3 s gives 350400 frames and 1.2 s gives 57600.
    const auto n = (int) (seconds * kRate);
    const auto gain = (float) std::pow (10.0, db / 20.0);
    auto left = kelvra::test::whiteNoise (n, seed, gain);
    auto right = kelvra::test::whiteNoise (n, seed + 1000u, gain);
    return { left, right };
}

/** Noise whose level ramps from `from` to `to` dBFS. */
Channels ramp (double seconds, double from, double to, uint32_t seed)
{
    // Starts from unit-gain noise and scales each frame, so the ramp's level comes from the gain
    // alone.
    auto signal = noise (seconds, 0.0, seed);
    const auto n = signal.first.size();
    for (size_t i = 0; i < n; ++i)
    {
        // The level in dB moves linearly with the sample index; i never reaches n, so the last
        // frame stays just short of `to`. In ramp (30, -40, -12), the midpoint gets -26 dB, a gain
        // of about 0.050.
        const auto gain = (float) std::pow (10.0, (from + (to - from) * (double) i / (double) n) / 20.0);
        signal.first[i] *= gain;
        signal.second[i] *= gain;
    }
    return signal;
}

/** A tone with inter-sample overs (fs/4, 45 degrees off its crests) under a quiet bed. */
Channels overs (double seconds)
{
    // At 12 kHz there are four samples per cycle; with the eighth-turn offset no sample falls on a
    // crest, so the true peak stands about 3 dB above the sample peak.
    const auto n = (int) (seconds * kRate);
    auto tone = kelvra::test::sine (12000.0, kRate, n, 0.9, 0, kelvra::test::kTwoPi / 8.0);
    // The bed sits 40 dB below full scale with a fixed seed, so the track is identical on every
    // run.
    const auto bed = kelvra::test::whiteNoise (n, 77u, 0.01f);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] += bed[i];
    // Both channels carry the same signal.
    return { tone, tone };
}

/** Tech 3342 on short-term values: absolute gate -70 LUFS, relative gate 20 LU below their
    power mean, then the 95th minus the 10th percentile (nearest rank). */
double techRange (std::vector<double> values)
{
    // Absolute gate at -70 LUFS. Writing it as not-greater also drops NaN and minus-infinity
    // values.
    values.erase (std::remove_if (values.begin(), values.end(), [] (double v) { return ! (v > -70.0); }), values.end());
    double sum = 0.0;
    for (auto v : values)
        sum += std::pow (10.0, v / 10.0);
    // Relative gate: the power mean of the values that passed, minus 20 LU. For values -20 and
    // -30, the mean power is 0.0055 (-22.6 LUFS), so the gate is -42.6.
    const auto gate = 10.0 * std::log10 (sum / (double) values.size()) - 20.0;
    // Only values strictly above the relative gate stay.
    values.erase (std::remove_if (values.begin(), values.end(), [=] (double v) { return v <= gate; }), values.end());
    std::sort (values.begin(), values.end());
    // Nearest rank on the sorted values: index round((size - 1) * p). With 101 values, p 0.95
    // picks index 95 and p 0.10 picks index 10.
    const auto at = [&values] (double p) { return values[(size_t) ((double) (values.size() - 1) * p + 0.5)]; };
    return at (0.95) - at (0.10);
}

// Turns the two channel vectors into L R L R frames, the layout ebur128_add_frames_float reads for
// two channels.
std::vector<float> interleave (const Channels& c)
{
    std::vector<float> out (2 * c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i)
    {
        out[2 * i] = c.first[i];
        out[2 * i + 1] = c.second[i];
    }
    return out;
}

// A parse failure is reported with the first 200 characters of the text. The var is still
// returned, so the test goes on and fails on the missing fields.
juce::var parse (const std::string& text)
{
    juce::var json;
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.c_str()), json).wasOk()) << text.substr (0, 200);
    return json;
}

// Each test gets the scratch directory `folder` from ScratchFolder; all inputs and the report are
// written under it.
class AnalyzeAlbum : public kelvra::test::ScratchFolder
{
protected:
    AnalyzeAlbum() : ScratchFolder ("kelvra-album-test") {}

    // Creates the parent directory first, so nested names such as "album/b.wav" work. Returns the
    // full path, which is the exact string passed to the tool and expected back in its JSON.
    std::string write (const juce::String& name, const Channels& signal, int bits = 32)
    {
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (kelvra::test::writeAudioFile (file, kelvra::test::stereoBuffer (signal.first, signal.second), kRate, bits)) << name;
        return file.getFullPathName().toStdString();
    }

    // Writes plain text under any name; given an audio extension, it becomes an input the tool
    // cannot read.
    std::string writeText (const juce::String& name, const char* text)
    {
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file.getFullPathName().toStdString();
    }
};
} // namespace

// Computes reference figures with libebur128 for four files, runs the tool on them, and compares
// the album's integrated loudness, true peak, length and loudness range.
TEST_F (AnalyzeAlbum, AlbumFiguresAgreeWithLibebur128sMultiFileFunctions)
{
    struct Track { const char* name; Channels signal; };
    // The tracks have different lengths and levels: a steady one, a 28 dB ramp that gives the
    // range something to measure, a quiet one, and the overs track, which should carry the highest
    // true peak.
    const std::vector<Track> tracks {
        { "01 steady.wav", noise (20.0, -20.0, 1u) },
        { "02 rising.wav", ramp (30.0, -40.0, -12.0, 2u) },
        { "03 quiet.wav", noise (15.0, -38.0, 3u) },
        { "04 overs.wav", overs (8.0) },
    };

    std::vector<std::string> arguments;
    // `whole` holds one full-mode state per file for the multi-file functions; `hops` holds a
    // short-term-only state per file, fed 100 ms at a time.
    std::vector<ebur128_state*> whole, hops;
    std::vector<double> shortTerm, shortTermEverySecond;
    // truePeak is linear, the highest over all files and channels; seconds is the sum of the
    // files' lengths.
    double truePeak = 0.0, seconds = 0.0;

    for (const auto& t : tracks)
    {
        arguments.push_back (write (t.name, t.signal));
        const auto frames = interleave (t.signal);
        const auto n = t.signal.first.size();
        seconds += (double) n / kRate;

        // Integrated, range and true-peak modes are the ones ebur128_loudness_global_multiple,
        // ebur128_loudness_range_multiple and ebur128_true_peak need.
        auto* state = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (state, frames.data(), n);
        for (unsigned c = 0; c < 2; ++c)
        {
            double peak = 0.0;
            ebur128_true_peak (state, c, &peak);
            truePeak = std::max (truePeak, peak);
        }
        whole.push_back (state);

        // libebur128's short-term loudness every 100 ms, as kelvra-analyze takes it, and every
        // tenth of those, as libebur128's range mode takes it.
        auto* hop = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_S);
        // h counts the hops fed so far. A tail shorter than a hop never reaches this state. For a
        // 20 s file, h runs 1..200: values at h 30..200 make 171 values, and h 30, 40, ..., 200
        // make 18 once-a-second values.
        for (size_t start = 0, h = 1; start + kHop <= n; start += kHop, ++h)
        {
            ebur128_add_frames_float (hop, frames.data() + 2 * start, (size_t) kHop);
            double value = 0.0;
            // A value is taken only once a full 3 s window has been fed.
            if (h >= (size_t) kShortTermHops && ebur128_loudness_shortterm (hop, &value) == EBUR128_SUCCESS)
            {
                // One value per second, starting with the first full window: h = 30, 40, 50 and so
                // on.
                if ((h - kShortTermHops) % 10 == 0)
                    shortTermEverySecond.push_back (value);
                shortTerm.push_back (value);
            }
        }
        hops.push_back (hop);
    }

    double globalMultiple = 0.0, rangeMultiple = 0.0;
    // The multiple functions pool the blocks of all the states, as if the files were one
    // programme.
    ASSERT_EQ (ebur128_loudness_global_multiple (whole.data(), whole.size(), &globalMultiple), EBUR128_SUCCESS);
    ASSERT_EQ (ebur128_loudness_range_multiple (whole.data(), whole.size(), &rangeMultiple), EBUR128_SUCCESS);
    // ebur128_destroy takes the pointer's address and nulls it, so the loop passes a local copy;
    // the vector's pointers are not used again.
    for (auto* s : whole)
        ebur128_destroy (&s);
    for (auto* s : hops)
        ebur128_destroy (&s);

    const auto run = kelvra::test::runAnalyze (arguments);
    // The exit status is checked first; the error text is streamed to explain a failure.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.empty()) << run.err;
    const auto json = parse (run.out);
    const auto& album = json["album"];

    // Only files that were read count, and all four should have been.
    EXPECT_EQ ((int) album["tracks"], (int) tracks.size());
    EXPECT_NEAR ((double) album["seconds"], seconds, 1.0e-9);
    EXPECT_NEAR ((double) album["lufsIntegrated"], globalMultiple, 0.1) << "ebur128_loudness_global_multiple";
    // The linear peak becomes dBTP through 20 log10; the 0.2 dB tolerance allows for the two
    // true-peak estimates differing.
    EXPECT_NEAR ((double) album["truePeakDbtp"], 20.0 * std::log10 (truePeak), 0.2) << "ebur128_true_peak, the highest of any file";

    // Entries must follow the order of the arguments, whatever order the files finish in.
    const auto& files = *json["files"].getArray();
    ASSERT_EQ (files.size(), (int) tracks.size());
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ (files[i]["file"].toString().toStdString(), arguments[(size_t) i]) << "argument order";

    // libebur128's range mode takes one short-term value per second, EBU Tech 3342 and
    // kelvra-analyze ten: the album's range matches libebur128's values every 100 ms, pooled;
    // and kelvra-analyze's own values once a second, pooled, give ebur128_loudness_range_multiple.
    EXPECT_NEAR ((double) album["loudnessRange"], techRange (shortTerm), 0.1) << "the files' short-term values every 100 ms, pooled";

    // The tool's series holds one value per 100 ms hop. Index 29 is the first full 3 s window, as
    // h = 30 is in the reference loop, and every tenth value after it matches h = 40, 50 and so
    // on.
    std::vector<double> ownEverySecond;
    for (const auto& file : files)
    {
        const auto& series = *file["lufsShortTermSeries"].getArray();
        for (int hop = kShortTermHops - 1; hop < series.size(); hop += 10)
            ownEverySecond.push_back ((double) series[hop]);
    }

    // Sampled once a second, the tool's own values should reproduce libebur128's pooled range.
    EXPECT_NEAR (techRange (ownEverySecond), rangeMultiple, 0.1) << "ebur128_loudness_range_multiple, sampled alike";
    // A tighter bound: the reference values, taken the same way, match libebur128 almost exactly.
    EXPECT_NEAR (techRange (shortTermEverySecond), rangeMultiple, 0.05) << "the sampling is the whole difference";

    // Printed so the figures can be read beside the pass or fail.
    std::cout << "[ album    ] integrated " << (double) album["lufsIntegrated"] << " (libebur128 " << globalMultiple << "), range "
              << (double) album["loudnessRange"] << " (pooled every 100 ms " << techRange (shortTerm) << ", libebur128 " << rangeMultiple
              << "), true peak " << (double) album["truePeakDbtp"] << " dBTP (libebur128 " << 20.0 * std::log10 (truePeak) << ")\n";
}

// Four inputs: good, not audio, absent, good. The order must hold, the run must end with status 3,
// and the album must cover only the two readable files.
TEST_F (AnalyzeAlbum, AFileThatCannotBeReadKeepsItsPlaceAndFailsTheRun)
{
    const auto first = write ("a.wav", noise (4.0, -18.0, 5u));
    // Text under a .wav name makes a file that exists but is not audio.
    const auto broken = writeText ("b.wav", "not audio at all");
    // This path is never created, which gives the "no such file" case.
    const auto missing = folder.getChildFile ("gone.flac").getFullPathName().toStdString();
    // A 24-bit FLAC, so the album mixes formats and bit depths.
    const auto last = write ("c.flac", noise (5.0, -24.0, 6u), 24);

    const auto run = kelvra::test::runAnalyze ({ first, broken, missing, last });
    EXPECT_EQ (run.exitCode, 3);

    // One line per file that failed, and nothing else.
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE (run.err.find ("kelvra-analyze: '" + broken + "' is not a readable audio file"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("kelvra-analyze: '" + missing + "': no such file"), std::string::npos) << run.err;

    const auto json = parse (run.out);
    const auto& files = json["files"];
    // Four entries although only two were read: a failed file keeps its slot.
    ASSERT_EQ (files.size(), 4);

    const std::string expectedFiles[] = { first, broken, missing, last };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (files[i]["file"].toString().toStdString(), expectedFiles[i]) << "entry " << i;
        // Entries 1 and 2 carry only an error; entries 0 and 3 carry figures.
        EXPECT_EQ (files[i].hasProperty ("error"), i == 1 || i == 2) << "entry " << i;
        EXPECT_EQ (files[i].hasProperty ("lufsIntegrated"), i == 0 || i == 3) << "entry " << i;
    }

    // A failed entry has exactly two properties, "file" and "error".
    EXPECT_EQ (files[1].getDynamicObject()->getProperties().size(), 2) << "a failed file has its name and its error only";

    // The album covers the files that were read, exactly as if only they had been given.
    const auto readable = parse (kelvra::test::runAnalyze ({ first, last }).out);
    EXPECT_EQ ((int) json["album"]["tracks"], 2);
    for (const auto* key : { "seconds", "lufsIntegrated", "loudnessRange", "truePeakDbtp" })
        EXPECT_EQ ((double) json["album"][key], (double) readable["album"][key]) << key;
}

TEST_F (AnalyzeAlbum, OneJobOrTwoGiveTheSameOutputToTheBit)
{
    // Each single file: -j 1 runs the processor as a host does, on one thread; -j 2 splits its
    // engines over two. Every block size, mono, stereo and six channels, odd lengths.
    struct Case { const char* name; int channels; double seconds; std::vector<std::string> options; };
    // Lengths are not multiples of the block sizes; for example, 6.1 s is 292800 frames, 71 full
    // blocks of 4096 plus a partial one. FFT order 10 means 1024 points.
    const Case cases[] = {
        { "stereo", 2, 7.3, {} },
        { "stereo, blocks of 1", 2, 1.2, { "--block", "1" } },
        { "stereo, blocks of 4096", 2, 6.1, { "--block", "4096" } },
        { "stereo, blocks of 3000, FFT 1024", 2, 5.5, { "--block", "3000", "--fft-order", "10" } },
        { "mono", 1, 4.4, {} },
        { "six channels", 6, 3.7, { "--block", "777" } },
    };

    std::vector<std::string> all;

    for (const auto& c : cases)
    {
        const auto n = (int) (c.seconds * kRate);
        juce::AudioBuffer<float> audio (c.channels, n);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Each channel has its own seed and gain: channel 0 at 0.2, channel 5 at 0.7.
            const auto x = kelvra::test::whiteNoise (n, 10u + (uint32_t) ch, 0.2f + 0.1f * (float) ch);
            // Tones at 200, 400, ... Hz, one per channel.
            const auto tone = kelvra::test::sine (200.0 * (ch + 1), kRate, n, 0.3);
            // The tone's amplitude rises from 0 to nearly 1 within each second and then restarts,
            // so the level keeps changing.
            for (int i = 0; i < n; ++i)
                audio.setSample (ch, i, x[(size_t) i] + tone[(size_t) i] * (float) (i % 48000) / 48000.0f);
        }

        // "stereo, blocks of 1" becomes "stereo-blocks-of-1.wav": spaces become dashes and commas
        // are removed.
        const auto file = folder.getChildFile (juce::String (c.name).replace (" ", "-").replace (",", "") + ".wav");
        ASSERT_TRUE (kelvra::test::writeAudioFile (file, audio, kRate, 32));
        all.push_back (file.getFullPathName().toStdString());

        // The case's options come before -j and the path.
        auto one = c.options, two = c.options;
        one.insert (one.end(), { "-j", "1", file.getFullPathName().toStdString() });
        two.insert (two.end(), { "-j", "2", file.getFullPathName().toStdString() });

        const auto runOne = kelvra::test::runAnalyze (one);
        const auto runTwo = kelvra::test::runAnalyze (two);
        ASSERT_EQ (runOne.exitCode, 0) << c.name << ": " << runOne.err;
        ASSERT_EQ (runTwo.exitCode, 0) << c.name << ": " << runTwo.err;
        // The output must exceed 1000 bytes, so two empty or trivial outputs cannot pass as equal.
        EXPECT_GT (runOne.out.size(), 1000u) << c.name;
        // The whole output is compared byte for byte.
        EXPECT_TRUE (runOne.out == runTwo.out) << c.name << ": one thread and two differ";
    }

    // The album: files one at a time, each on two threads, or two files at a time.
    auto albumOne = std::vector<std::string> { "-j", "1" }, albumTwo = std::vector<std::string> { "-j", "2" };
    albumOne.insert (albumOne.end(), all.begin(), all.end());
    albumTwo.insert (albumTwo.end(), all.begin(), all.end());
    const auto runOne = kelvra::test::runAnalyze (albumOne);
    const auto runTwo = kelvra::test::runAnalyze (albumTwo);
    ASSERT_EQ (runOne.exitCode, 0) << runOne.err;
    // Per-file order and figures must not depend on how files are spread over threads.
    EXPECT_TRUE (runOne.out == runTwo.out) << "an album with -j 1 and -j 2 differs";
    EXPECT_EQ (parse (runOne.out)["files"].size(), (int) all.size());
}

// Expected order: "C.aiff" before "a.flac", so the names are compared case-sensitively, uppercase
// first. The hidden file, the text file and the subfolder's file are left out.
TEST_F (AnalyzeAlbum, AFolderGivesItsAudioFilesInNameOrder)
{
    const auto tone = noise (1.0, -20.0, 9u);
    write ("album/b.wav", tone);
    write ("album/a.flac", tone, 24);
    write ("album/C.aiff", tone, 24);
    write ("album/.hidden.wav", tone);
    writeText ("album/notes.txt", "liner notes");
    folder.getChildFile ("album/bonus").createDirectory();
    write ("album/bonus/d.wav", tone);
    folder.getChildFile ("empty").createDirectory();

    const auto album = folder.getChildFile ("album").getFullPathName().toStdString();
    const auto run = kelvra::test::runAnalyze ({ album });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto json = parse (run.out);
    const auto& files = json["files"];
    const juce::StringArray expected { "C.aiff", "a.flac", "b.wav" };
    ASSERT_EQ (files.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (juce::File (files[i]["file"].toString()).getFileName(), expected[i]) << "entry " << i;

    // A folder without audio is an input that fails, in its place.
    const auto empty = folder.getChildFile ("empty").getFullPathName().toStdString();
    // The empty folder fails in first place; the album's three files follow, making four entries.
    const auto withEmpty = kelvra::test::runAnalyze ({ empty, album });
    EXPECT_EQ (withEmpty.exitCode, 3);
    EXPECT_NE (withEmpty.err.find ("holds no WAV, AIFF or FLAC files"), std::string::npos) << withEmpty.err;
    EXPECT_EQ (parse (withEmpty.out)["files"].size(), 4);
}

TEST_F (AnalyzeAlbum, TheReportHasAFolderPerFileAndTheAlbumPage)
{
    // The same file name in two folders. The report folders get an index prefix and dashes for the
    // other characters, giving "01-Mix-01-final-.wav".
    const auto loud = write ("x/Mix 01 (final).wav", noise (6.0, -12.0, 11u));
    const auto quiet = write ("y/Mix 01 (final).wav", noise (5.0, -26.0, 12u));
    const auto broken = writeText ("z/broken.wav", "nothing");
    const auto reportDir = folder.getChildFile ("report");

    // Genre 1 is the one album.json names "House".
    const auto run = kelvra::test::runAnalyze ({ "--report", reportDir.getFullPathName().toStdString(), "--ref-genre", "1", loud, quiet, broken });
    EXPECT_EQ (run.exitCode, 3) << "one file could not be read";
    const auto printed = parse (run.out);

    // Each file's own report, in a folder named after it, unique although the names are the same.
    const juce::StringArray folders { "01-Mix-01-final-.wav", "02-Mix-01-final-.wav" };
    for (const auto& name : folders)
        for (const auto* file : { "report.html", "report.json", "spectrum.png", "scope.png" })
            EXPECT_TRUE (reportDir.getChildFile (name).getChildFile (file).existsAsFile()) << name << "/" << file;
    // A file that failed gets no report folder.
    EXPECT_FALSE (reportDir.getChildFile ("03-broken.wav").exists());

    const auto albumJson = parse (reportDir.getChildFile ("album.json").loadFileAsString().toStdString());
    EXPECT_EQ (albumJson["refGenre"].toString(), "House");
    EXPECT_EQ ((int) albumJson["album"]["tracks"], 2);
    // The written album figure must agree with the printed one to 0.001.
    EXPECT_NEAR ((double) albumJson["album"]["lufsIntegrated"], (double) printed["album"]["lufsIntegrated"], 1.0e-3);
    ASSERT_EQ (albumJson["files"].size(), 3);

    for (int i = 0; i < 2; ++i)
    {
        const auto& entry = albumJson["files"][i];
        EXPECT_EQ (entry["report"].toString(), folders[i] + "/report.html");
        // For example, -1 dBTP and -13 LUFS give a PLR of 12.
        const auto plr = (double) entry["truePeakDbtp"] - (double) entry["lufsIntegrated"];
        EXPECT_NEAR ((double) entry["plr"], plr, 1.0e-3) << "PLR is true peak minus integrated";
        // The short-term maximum may sit only slightly below the integrated loudness.
        EXPECT_GE ((double) entry["lufsShortTermMax"], (double) entry["lufsIntegrated"] - 0.5);
        // The share is a fraction from 0 to 1, not a percentage.
        const auto share = (double) entry["corridorOutsideShare"];
        EXPECT_TRUE (share >= 0.0 && share <= 1.0) << share;
        EXPECT_NEAR ((double) entry["lufsIntegrated"], (double) printed["files"][i]["lufsIntegrated"], 1.0e-3);
    }

    EXPECT_TRUE (albumJson["files"][2]["error"].toString().contains ("is not a readable audio file"));

    // The page: one row per file, links to the reports, every figure, nothing from outside.
    const auto html = reportDir.getChildFile ("index.html").loadFileAsString();
    EXPECT_TRUE (html.startsWith ("<!doctype html>"));
    EXPECT_TRUE (html.trimEnd().endsWith ("</html>"));
    // No "http" and no "src=" anywhere: the page must stand alone.
    EXPECT_FALSE (html.contains ("http")) << "nothing is loaded from elsewhere";
    EXPECT_FALSE (html.contains ("src="));
    for (const auto& name : folders)
        EXPECT_TRUE (html.contains ("href=\"" + name + "/report.html\"")) << name;
    int strips = 0;
    // Counts the strip SVGs, searching again one character past each match.
    for (auto at = html.indexOf ("<svg class=\"strip\""); at >= 0; at = html.indexOf (at + 1, "<svg class=\"strip\""))
        ++strips;
    EXPECT_EQ (strips, 2) << "a loudness strip per track read";
    // The album's integrated loudness must appear with one decimal.
    EXPECT_TRUE (html.contains (juce::String ((double) printed["album"]["lufsIntegrated"], 1))) << "the album's integrated loudness";
    EXPECT_TRUE (html.contains ("Outside House"));
    EXPECT_TRUE (html.contains ("is not a readable audio file"));
    EXPECT_TRUE (html.contains ("dBTP"));
}

// The progress line is tested through a pseudo-terminal, and its absence through a pipe.
TEST_F (AnalyzeAlbum, AProgressLineOnlyWhenStandardErrorIsATerminal)
{
    const auto a = write ("a.wav", noise (3.0, -20.0, 21u));
    const auto b = write ("b.wav", noise (3.0, -20.0, 22u));

    // Standard error on a pseudo-terminal.
    const auto master = ::posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (master, 0);
    ASSERT_EQ (::grantpt (master), 0);
    ASSERT_EQ (::unlockpt (master), 0);
    const std::string terminal = ::ptsname (master);

    // The child puts the terminal on stderr and sends stdout to /dev/null, so only stderr is a
    // terminal. Exit code 127 marks a failed exec.
    const auto child = ::fork();
    if (child == 0)
    {
        const auto slave = ::open (terminal.c_str(), O_RDWR);
        const auto devNull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (slave, STDERR_FILENO);
        ::dup2 (devNull, STDOUT_FILENO);
        ::execl (KELVRA_ANALYZE_EXECUTABLE, KELVRA_ANALYZE_EXECUTABLE, a.c_str(), b.c_str(), (char*) nullptr);
        ::_exit (127);
    }

    // Read what the terminal shows until the tool has exited and nothing more comes (a read
    // of the master fails once the tool has closed its end); a minute at most.
    std::string shown;
    char chunk[4096];
    int status = -1;

    // 600 rounds of at most 100 ms each bound the wait to about a minute.
    for (int tick = 0; tick < 600; ++tick)
    {
        // The child is reaped without blocking; status stays -1 until it has exited.
        if (status < 0)
        {
            int s = 0;
            if (::waitpid (child, &s, WNOHANG) == child)
                status = s;
        }

        fd_set ready;
        FD_ZERO (&ready);
        FD_SET (master, &ready);
        timeval wait { 0, 100000 };
        // select waits up to 100 ms. A read happens only when the master is readable; a timeout
        // counts as zero bytes.
        const auto n = ::select (master + 1, &ready, nullptr, nullptr, &wait) > 0 ? ::read (master, chunk, sizeof (chunk)) : 0;

        // The loop ends only on an empty round after the child is reaped, so output written just
        // before exit is read first.
        if (n > 0)
            shown.append (chunk, (size_t) n);
        else if (status >= 0)
            break;
        else if (n < 0)
            ::usleep (100000);   // the tool has let go of the terminal and is still exiting
    }

    ::close (master);

    // On timeout the child is killed and reaped before the test fails.
    if (status < 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        FAIL() << "still running after a minute: " << shown;
    }

    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << shown;

    EXPECT_NE (shown.find ("2/2 files  ["), std::string::npos) << shown;
    EXPECT_NE (shown.find ("100 %"), std::string::npos) << shown;
    EXPECT_NE (shown.find (" left"), std::string::npos) << shown;
    // "\r\033[K" returns to the start of the line and erases it.
    EXPECT_NE (shown.find ("\r\033[K"), std::string::npos) << "the line is cleared at the end";

    // Into a pipe: nothing at all.
    const auto piped = kelvra::test::runAnalyze ({ a, b });
    // runAnalyze gives the tool a pipe for stderr, so no progress line may appear.
    EXPECT_EQ (piped.exitCode, 0);
    EXPECT_TRUE (piped.err.empty()) << piped.err;
}

TEST (AnalyzeProgressLine, SaysFilesShareTimeGoneAndTimeLeft)
{
    using kelvra::analyze::RunConsole;
    // The arguments are files done, total, share and seconds gone. Time left is gone × (1 − share)
    // / share: 15 × 0.75 / 0.25 = 45 s. The bar has 24 cells, 6 filled at 25 %.
    EXPECT_EQ (RunConsole::progressLine (3, 12, 0.25, 15.0), "3/12 files  [######..................]  25 %  0:15 gone, 0:45 left");
    // With a share of 0, the time left is shown as "-:--", and a total of one file is singular.
    EXPECT_EQ (RunConsole::progressLine (0, 1, 0.0, 0.4), "0/1 file  [........................]   0 %  0:00 gone, -:-- left");
    // 3725 s is shown as 1:02:05.
    EXPECT_EQ (RunConsole::progressLine (12, 12, 1.0, 3725.0), "12/12 files  [########################] 100 %  1:02:05 gone, 0:00 left");
}

TEST (AnalyzeJobs, AFileGetsASecondThreadOnlyWhenThereAreCoresToSpare)
{
    using kelvra::analyze::JobPlan;
    struct Case { int jobs, files, filesAtOnce, threadsPerFile; };
    // In each case, filesAtOnce is the smaller of jobs and files. A file gets two threads only
    // where jobs is at least twice filesAtOnce, and never more than two: 8 jobs over 3 files gives
    // 3 at once, 2 each.
    const Case cases[] = { { 1, 1, 1, 1 }, { 2, 1, 1, 2 }, { 2, 8, 2, 1 }, { 1, 8, 1, 1 }, { 4, 2, 2, 2 }, { 8, 3, 3, 2 }, { 3, 8, 3, 1 } };

    for (const auto& c : cases)
    {
        const auto plan = JobPlan::of (c.jobs, c.files);
        EXPECT_EQ (plan.filesAtOnce, c.filesAtOnce) << c.jobs << " jobs, " << c.files << " files";
        EXPECT_EQ (plan.threadsPerFile, c.threadsPerFile) << c.jobs << " jobs, " << c.files << " files";
    }
}
