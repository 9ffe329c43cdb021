// kelvra-analyze against inputs built to hurt it: headers that lie about sizes and lengths,
// chunks that claim gigabytes, damaged FLAC, impossible rates and channel counts, samples that
// are not numbers, files it may not open, and session files that are devices, FIFOs or too
// large for the parser. Every case runs the real program in a child with its address space
// bounded and a wall-clock limit, so a regression fails here instead of hanging or swapping.

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using kelvra::test::ToolLimits;
using kelvra::test::ToolRun;

constexpr double kRate = 48000.0;
constexpr int kToneFrames = 4800;                       // 0.1 s
// The cap must stay above what the tool normally needs, so that only an input that makes it
// allocate far more memory than usual fails here; a run that is refused memory ends on its own
// instead of swapping.
constexpr size_t kAddressSpace = (size_t) 1 << 30;      // the tool needs about 200 MB
// Sixty times the usual cost of a case, so only a hang or a runaway loop reaches the alarm, which
// the loop below reports as a failure of its own.
constexpr unsigned kTimeLimitSeconds = 60;              // each case takes well under a second

ToolLimits hostileLimits()
{
    ToolLimits limits;
    limits.addressSpaceBytes = kAddressSpace;
    limits.seconds = kTimeLimitSeconds;
    return limits;
}

//==============================================================================
// Byte-level builders for RIFF and RF64 files.

std::string le16 (uint32_t v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }
// Little-endian, as RIFF wants: for example, le32 (0x12345678) gives the bytes 78 56 34 12.
std::string le32 (uint32_t v) { return le16 (v & 0xffff) + le16 (v >> 16); }
std::string le64 (uint64_t v) { return le32 ((uint32_t) v) + le32 ((uint32_t) (v >> 32)); }

// The declared size is written as given and need not match the body, which is how the cases below
// build chunks that lie about their length.
std::string chunk (const char* id, uint32_t declaredSize, const std::string& body)
{
    return std::string (id, 4) + le32 (declaredSize) + body;
}

std::string chunk (const char* id, const std::string& body)
{
    return chunk (id, (uint32_t) body.size(), body);
}

// blockAlign is bytes per frame, and the byte rate is derived from it; for example, 2 channels of
// 16 bits at 48000 Hz give 4 bytes per frame and 192000 bytes per second.
std::string fmtChunk (uint32_t channels, uint32_t rate, uint32_t bits = 16, uint32_t tag = 1)
{
    const auto blockAlign = channels * bits / 8;
    return chunk ("fmt ", le16 (tag) + le16 (channels) + le32 (rate) + le32 (rate * blockAlign) + le16 (blockAlign) + le16 (bits));
}

std::string wave (const std::string& chunks, std::optional<uint32_t> riffSize = {})
{
    // By default the RIFF size covers "WAVE" plus every chunk; a case passes its own value to make
    // the outer header disagree with the content.
    return "RIFF" + le32 (riffSize.value_or ((uint32_t) (4 + chunks.size()))) + "WAVE" + chunks;
}

/** 0.1 s of a stereo 16-bit tone at -12 dBFS, as the bytes of a data chunk's body. */
std::string tonePcm()
{
    std::string pcm;
    for (int i = 0; i < kToneFrames; ++i)
    {
        // 8192 of a full scale of 32768 is 0.25, about -12 dBFS; each frame repeats the value in
        // both channels, so a frame is 4 bytes and 4800 frames are 0.1 s at kRate.
        const auto v = (int16_t) std::lround (8192.0 * std::sin (kelvra::test::kTwoPi * 997.0 * i / kRate));
        pcm += le16 ((uint16_t) v) + le16 ((uint16_t) v);
    }
    return pcm;
}

std::string dataChunk() { return chunk ("data", tonePcm()); }

//==============================================================================
class AnalyzeHostileInput : public kelvra::test::ScratchFolder
{
protected:
    // The base class supplies `folder`, the scratch directory that every file of a case is written
    // into.
    AnalyzeHostileInput() : ScratchFolder ("kelvra-hostile-test") {}

    std::string path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    std::string bytes (const juce::String& name, const std::string& content) const
    {
        // replaceWithData overwrites any earlier file of the same name, so a case name may be
        // reused between tests without leftovers.
        folder.getChildFile (name).replaceWithData (content.data(), content.size());
        return path (name);
    }

    std::string text (const juce::String& name, const juce::String& content) const
    {
        folder.getChildFile (name).replaceWithText (content, false, false, "\n");
        return path (name);
    }

    /** A stereo FLAC of a 997 Hz tone, as the real encoder writes it. */
    juce::MemoryBlock flacTone (double seconds) const
    {
        const auto n = (int) (seconds * kRate);
        const auto tone = kelvra::test::sine (997.0, kRate, n, 0.5);
        // The encoded file is read back into memory and deleted, so later truncations work on
        // bytes and leave no stray FLAC behind.
        const auto file = folder.getChildFile ("flac-source.flac");
        EXPECT_TRUE (kelvra::test::writeAudioFile (file, kelvra::test::stereoBuffer (tone, tone), kRate, 16));

        juce::MemoryBlock data;
        file.loadFileAsData (data);
        file.deleteFile();
        return data;
    }

    std::string flacPart (const juce::String& name, const juce::MemoryBlock& flac, double share) const
    {
        // The length is rounded down by the cast; for example, a share of 0.5 of a 10001-byte file
        // keeps 5000 bytes, which cuts the stream mid-frame.
        return bytes (name, std::string ((const char*) flac.getData(), (size_t) ((double) flac.getSize() * share)));
    }

    /** The FLAC with its STREAMINFO's 36-bit sample count set to the largest it can say. */
    std::string flacClaimingForever (const juce::String& name, const juce::MemoryBlock& flac) const
    {
        std::string data ((const char*) flac.getData(), flac.getSize());
        // "fLaC", the block header, then STREAMINFO: the count is the low 36 bits of bytes 10..17.
        auto* info = reinterpret_cast<unsigned char*> (data.data()) + 8;
        // The low nibble of byte 13 plus bytes 14 to 17 make the 36 bits; setting them all gives
        // 2^36 - 1 samples, about 1431655.8 s at 48 kHz.
        info[13] |= 0x0f;
        for (int i = 14; i < 18; ++i)
            info[i] = 0xff;
        return bytes (name, data);
    }

    std::string fifo (const juce::String& name) const
    {
        const auto p = path (name);
        // Nothing ever opens the FIFO for writing, so a reader that opened it blindly would block;
        // the cases expect the tool to refuse it as not a regular file instead.
        EXPECT_EQ (::mkfifo (p.c_str(), 0600), 0) << name;
        return p;
    }

    /** A session of measured tracks whose frequency ranges overlap, so many pairs collide. */
    std::string measuredSession (const juce::String& name, int tracks) const
    {
        std::string json ("{\"tracks\": [");
        for (int i = 0; i < tracks; ++i)
        {
            // Centroids cycle from 200 to 3185 Hz in steps of 15, and each range spans centroid/3
            // to centroid*3, a factor of 9, so most pairs of tracks overlap in frequency.
            const auto centroid = 200.0 + 15.0 * (i % 200);
            json += (i > 0 ? ",\n" : "");
            // Pan cycles through 17 positions from -1 to 1 and level through -30 to -6 dB; every
            // track is stereo with the same correlation.
            json += "{\"lom_id\": " + std::to_string (1000 + i) + ", \"index\": " + std::to_string (i) + ", \"name\": \"T" + std::to_string (i)
                  + "\", \"pan\": " + std::to_string (-1.0 + 2.0 * (i % 17) / 16.0) + ", \"measurement\": {\"level\": "
                  + std::to_string (-30.0 + (i % 25)) + ", \"centroid\": " + std::to_string (centroid) + ", \"low\": "
                  + std::to_string (centroid / 3.0) + ", \"high\": " + std::to_string (centroid * 3.0)
                  + ", \"stereo\": true, \"corr\": 0.9, \"balance\": 0.0}}";
        }
        return bytes (name, json + "]}");
    }
};

juce::var parseJson (const std::string& text)
{
    juce::var json;
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.c_str()), json).wasOk());
    return json;
}

// The tool's diagnostics are single lines ending in '\n', so this counts lines of stderr.
int lines (const std::string& text) { return (int) std::count (text.begin(), text.end(), '\n'); }
} // namespace

TEST_F (AnalyzeHostileInput, EveryHostileFileEndsInBoundedTimeAndMemoryWithTheTruth)
{
    // Four seconds of FLAC, so that cuts at 10 %, 50 % and 90 % land at clearly different lengths.
    const auto flac = flacTone (4.0);
    const auto flacSeconds = 4.0;
    const auto tone = dataChunk();
    const auto stereo = fmtChunk (2, 48000);
    // 10 s times 48000 frames times 4 bytes per stereo 16-bit frame is 1,920,000 bytes.
    const auto tenSecondsOfBytes = (uint32_t) (10 * 48000 * 4);

    // A float WAV whose first second is NaN in the left channel and infinite in the right.
    std::vector<float> left (96000, 0.25f), right (96000, 0.25f);
    for (int i = 0; i < 48000; ++i)
    {
        left[(size_t) i] = std::numeric_limits<float>::quiet_NaN();
        right[(size_t) i] = -std::numeric_limits<float>::infinity();
    }
    const auto nanFile = folder.getChildFile ("nan.wav");
    ASSERT_TRUE (kelvra::test::writeAudioFile (nanFile, kelvra::test::stereoBuffer (left, right), kRate, 32));

    const auto locked = bytes ("locked.wav", wave (stereo + tone));
    // A mode of 0 leaves no read permission; the case for this file runs with withoutReadOverride
    // set.
    ASSERT_EQ (::chmod (locked.c_str(), 0), 0);
    const auto loop = path ("loop.wav");
    // A link that names itself makes open fail with ELOOP, whose text the case expects.
    ASSERT_EQ (::symlink (loop.c_str(), loop.c_str()), 0);

    const auto plain = bytes ("plain.wav", wave (stereo + tone));
    // The audio argument is a valid file, so in the session cases only the session can cause the
    // exit code.
    const auto session = [&] (const std::string& file) { return std::vector<std::string> { "--report", path ("report"), "--session", file, plain }; };

    // An object of 100,000 keys and 100,000 distinct track ids: both took the parser or the
    // store minutes before they were bounded.
    std::string manyKeys ("{\"tracks\": [{\"lom_id\": 1}]");
    std::string manyIds ("{\"tracks\": [{\"lom_id\": 0}");
    for (int i = 0; i < 100000; ++i)
    {
        manyKeys += ", \"k" + std::to_string (i) + "\": 0";
        manyIds += ", {\"lom_id\": " + std::to_string (i + 1) + "}";
    }
    manyKeys += "}";
    manyIds += "]}";

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        // When the exit code is not 0 and this is empty, the loop still requires one prefixed
        // line, and find ("") always matches, so any message passes.
        std::string stderrHas;                 // in the one stderr line; empty: stderr stays empty
        std::optional<double> seconds = {};    // "seconds" in the JSON
        // Used for truncated FLAC, where the exact decodable length is not known: the length must
        // be above 0 and at most this.
        std::optional<double> secondsAtMost = {};
        std::optional<juce::int64> nonFinite = {};
        ToolLimits limits = hostileLimits();
    };

    // A copy of the default limits, changed only for the case of the file without permissions.
    auto withoutReadOverride = hostileLimits();
    withoutReadOverride.withoutReadOverride = true;

    // Every file is written while this vector is built, before the tool is run for any case.
    const std::vector<Case> cases {
        // Chunks that claim gigabytes or millions of entries.
        { "cue chunk claiming 2 GB before the audio", { bytes ("cue-2gb.wav", wave (stereo + chunk ("cue ", 0x7fffffff, le32 (1)) + tone)) },
          3, "is not a readable audio file" },
        { "5 million cue points", { bytes ("cue-many.wav", wave (stereo + chunk ("cue ", 4 + 24 * 5000000, le32 (5000000)) + tone)) },
          3, "is not a readable audio file" },
        { "cue chunk of 5 million points after the audio", { bytes ("cue-after.wav", wave (stereo + tone + chunk ("cue ", 4 + 24 * 5000000, le32 (5000000)))) },
          0, "", 0.1 },
        { "smpl chunk claiming 2 GB after the audio", { bytes ("smpl-2gb.wav", wave (stereo + tone + chunk ("smpl", 0x7fffffff, std::string (28, '\0') + le32 (100000000) + le32 (0)))) },
          0, "", 0.1 },
        { "smpl chunk of 10 million loops", { bytes ("smpl-loops.wav", wave (stereo + chunk ("smpl", 36 + 24 * 10000000, std::string (28, '\0') + le32 (10000000) + le32 (0)) + tone)) },
          3, "is not a readable audio file" },

        // Lengths the header claims and the file does not hold.
        { "data size 0xFFFFFFFF", { bytes ("data-ffffffff.wav", wave (stereo + chunk ("data", 0xffffffff, tonePcm()))) },
          0, "holds 0.10 s of audio, but its header declares 22369.6 s; the figures cover those 0.10 s", 0.1 },
        { "60 bytes claiming 2 GB", { bytes ("claims-2gb.wav", wave (stereo + chunk ("data", 0x7fff0000, std::string (16, '\0')), 0x7fff0020)) },
          0, "holds 4 frames of audio, but its header declares 11184.5 s", 4.0 / kRate },
        { "only the 44-byte header", { bytes ("header-only.wav", wave (stereo + chunk ("data", tenSecondsOfBytes, ""))) },
          0, "holds no audio, but its header declares 10.0 s", 0.0 },
        { "RF64 whose ds64 claims 2^60 bytes", { bytes ("rf64.wav", "RF64" + le32 (0xffffffff) + "WAVE" + chunk ("ds64", le64 (1ull << 60) + le64 (1ull << 60) + le64 (1ull << 58) + le32 (0)) + stereo + chunk ("data", 0xffffffff, tonePcm())) },
          0, "holds 0.10 s of audio, but its header declares", 0.1 },
        { "FLAC cut at 10 %", { flacPart ("cut10.flac", flac, 0.1) }, 0, "cannot be decoded past", {}, 0.1 * flacSeconds + 0.1 },
        { "FLAC cut at 50 %", { flacPart ("cut50.flac", flac, 0.5) }, 0, "of the 4.00 s its header declares", {}, 0.5 * flacSeconds + 0.1 },
        { "FLAC cut at 90 %", { flacPart ("cut90.flac", flac, 0.9) }, 0, "cannot be decoded past", {}, 0.9 * flacSeconds + 0.1 },
        { "FLAC whose STREAMINFO claims 2^36 samples", { flacClaimingForever ("forever.flac", flac) }, 0, "its header declares 1431655.8 s", {}, flacSeconds },
        { "FLAC that is only its first 40 bytes", { flacPart ("stub.flac", flac, 40.0 / (double) flac.getSize()) }, 3, "" },

        // Rates and channel counts no meter can work with.
        { "1 Hz", { bytes ("rate1.wav", wave (fmtChunk (2, 1) + tone)) }, 3, "has a sample rate of 1 Hz; 8 kHz to 768 kHz are supported" },
        { "4 Hz", { bytes ("rate4.wav", wave (fmtChunk (2, 4) + tone)) }, 3, "has a sample rate of 4 Hz" },
        { "7999 Hz", { bytes ("rate7999.wav", wave (fmtChunk (2, 7999) + tone)) }, 3, "has a sample rate of 7999 Hz" },
        { "8000 Hz, the lowest taken", { bytes ("rate8000.wav", wave (fmtChunk (2, 8000) + tone)) }, 0, "", 0.6 },
        { "1 MHz", { bytes ("rate1M.wav", wave (fmtChunk (2, 1000000) + tone)) }, 3, "has a sample rate of 1000000 Hz" },
        { "65535 channels", { bytes ("channels.wav", wave (fmtChunk (65535, 48000) + tone)) }, 3, "has 65535 channels; 1 to 8 are supported" },

        // Samples that are not numbers.
        { "NaN and infinite samples", { nanFile.getFullPathName().toStdString() }, 0,
          "holds 96000 samples that are NaN or infinite; the meters take them as silence", 2.0, {}, 96000 },
        { "a clean file", { plain }, 0, "", 0.1, {}, 0 },

        // Files that cannot be opened, or are not files.
        { "no permission", { locked }, 3, "cannot be opened: Permission denied", {}, {}, {}, withoutReadOverride },
        { "a symbolic link to itself", { loop }, 3, "cannot be opened: Too many levels of symbolic links" },
        { "a FIFO without a writer", { fifo ("audio.fifo") }, 3, "is not a regular file" },
        { "/dev/zero", { "/dev/zero" }, 3, "is not a regular file" },
        { "a file whose name starts with a dash, after --", { "--", bytes ("-dash.wav", wave (stereo + tone)) }, 0, "", 0.1 },

        // Session files for The Room.
        { "session /dev/zero", session ("/dev/zero"), 3, "'/dev/zero' is not a regular file" },
        { "session /dev/urandom", session ("/dev/urandom"), 3, "'/dev/urandom' is not a regular file" },
        { "session FIFO without a writer", session (fifo ("session.fifo")), 3, "is not a regular file" },
        { "session of 17 MB", session (bytes ("huge.json", "{\"tracks\": [{\"lom_id\": 1}]}" + std::string (17 << 20, ' '))), 3, "is larger than 16 MB" },
        { "session object of 100,000 keys", session (bytes ("keys.json", manyKeys)), 3, "an object in it has more than 256 members" },
        { "session of 100,001 tracks", session (bytes ("ids.json", manyIds)), 3, "holds more than 1024 tracks" },
        { "session of 1025 measured tracks", session (measuredSession ("tracks1025.json", 1025)), 3, "holds more than 1024 tracks" },
        { "session nested 100,000 deep", session (bytes ("deep.json", std::string (100000, '['))), 3, "is not a JSON session" },
    };

    for (const auto& c : cases)
    {
        // Runs the real program in a child process, under the limits of the case.
        const auto run = kelvra::test::runAnalyze (c.arguments, c.limits);

        // Skips the remaining checks after a timeout, so one hang is reported once and not again
        // as a wrong exit code.
        if (run.exitCode == ToolLimits::kKilledByAlarm)
        {
            ADD_FAILURE() << c.name << ": still running after " << kTimeLimitSeconds << " s";
            continue;
        }

        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        std::cout << "[ hostile  ] " << c.name << ": exit " << run.exitCode << ", " << juce::String (run.seconds, 2) << " s, "
                  << run.peakResidentKiB / 1024 << " MB\n";

        if (c.stderrHas.empty() && c.exitCode == 0)
        {
            EXPECT_TRUE (run.err.empty()) << c.name << ": " << run.err;
        }
        else
        {
            // A failure or a warning must be exactly one line; the prefix depends on whether the
            // run succeeded.
            EXPECT_EQ (lines (run.err), 1) << c.name << ": one line, got " << run.err;
            // rfind with a position of 0 matches only at the start, so this checks that stderr
            // begins with the prefix.
            EXPECT_EQ (run.err.rfind (c.exitCode == 0 ? "kelvra-analyze: warning: " : "kelvra-analyze: ", 0), 0u) << c.name << ": " << run.err;
            EXPECT_NE (run.err.find (c.stderrHas), std::string::npos) << c.name << ": " << run.err;
        }

        if (c.exitCode != 0)
        {
            // No partial JSON may be printed when the tool fails.
            EXPECT_TRUE (run.out.empty()) << c.name << ": no JSON at all";
            continue;
        }

        const auto json = parseJson (run.out);
        const auto seconds = (double) json["seconds"];

        if (c.seconds)
        {
            // The tolerance is this tight because the length comes from a whole number of frames.
            EXPECT_NEAR (seconds, *c.seconds, 1.0e-9) << c.name;
        }

        if (c.secondsAtMost)
        {
            EXPECT_LE (seconds, *c.secondsAtMost) << c.name << ": never the length the header claims";
            EXPECT_GT (seconds, 0.0) << c.name << ": what decodes is analysed";
        }

        // A case that gives no count expects 0, so every successful run is checked for invented
        // non-finite samples.
        EXPECT_EQ ((juce::int64) json["nonFiniteSamples"], c.nonFinite.value_or (0)) << c.name;
    }
}

TEST_F (AnalyzeHostileInput, AReportOfAThousandMeasuredTracksListsTheHighestScores)
{
    // 1024 is the largest session that is accepted; the 1025-track case above is refused.
    constexpr int kTracks = 1024;
    const auto audio = bytes ("plain.wav", wave (fmtChunk (2, 48000) + dataChunk()));
    const auto reportDir = folder.getChildFile ("report");
    const auto run = kelvra::test::runAnalyze ({ "--report", reportDir.getFullPathName().toStdString(), "--session",
                                                 measuredSession ("tracks.json", kTracks), audio },
                                               hostileLimits());

    ASSERT_NE (run.exitCode, ToolLimits::kKilledByAlarm) << "still running after " << kTimeLimitSeconds << " s";
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::cout << "[ hostile  ] report of " << kTracks << " measured tracks: " << juce::String (run.seconds, 2) << " s, "
              << run.peakResidentKiB / 1024 << " MB\n";

    const auto report = parseJson (reportDir.getChildFile ("report.json").loadFileAsString().toStdString());
    const auto& room = report["room"];
    ASSERT_EQ (room["tracks"].size(), kTracks);

    const auto& collisions = room["collisions"];
    // 1024 tracks give up to 523,776 pairs, but the report lists at most 100.
    ASSERT_EQ (collisions.size(), 100) << "the highest scores only";
    const auto notListed = (juce::int64) room["collisionsNotListed"];
    EXPECT_GT (notListed, 10000) << "these tracks overlap pairwise by the thousand";

    // The listed pairs must be in order of score, highest first.
    for (int i = 1; i < collisions.size(); ++i)
        EXPECT_LE ((double) collisions[i]["score"], (double) collisions[i - 1]["score"]) << "pair " << i;

    const auto html = reportDir.getChildFile ("report.html").loadFileAsString();
    EXPECT_TRUE (html.contains ("The 100 highest scores are listed; " + juce::String (notListed) + " more pairs score"));
    // 4 << 20 is 4,194,304 characters.
    EXPECT_LT (html.length(), 4 << 20) << "the page stays readable";
}
