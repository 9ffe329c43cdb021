// kelvra-analyze --report, run as the program it is: the pictures, report.json and report.html.

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;

using kelvra::test::runAnalyze;

// Each test writes its own programme into the scratch folder and runs the real tool against it.
class AnalyzeReport : public kelvra::test::ScratchFolder
{
protected:
    AnalyzeReport() : ScratchFolder ("kelvra-report-test") {}

    /** Eight seconds of a stereo programme: a steady tone, 6 dB louder after 4 s, with a
        quieter wide noise bed, as a 32-bit float WAV. */
    std::string writeProgramme()
    {
        // 8 s at 48 kHz is 384000 frames; the gain of 2 from frame n/2 is +6.02 dB after 4 s.
        const auto n = (int) (8.0 * kRate);
        auto left = kelvra::test::sine (220.0, kRate, n, 0.2);
        auto right = left;
        // Separate seeds give each channel its own noise, so the bed is decorrelated between left
        // and right, and therefore wide.
        const auto noiseL = kelvra::test::whiteNoise (n, 11u, 0.05f);
        const auto noiseR = kelvra::test::whiteNoise (n, 12u, 0.05f);

        for (int i = 0; i < n; ++i)
        {
            const auto gain = i < n / 2 ? 1.0f : 2.0f;
            left[(size_t) i] = gain * left[(size_t) i] + noiseL[(size_t) i];
            right[(size_t) i] = gain * right[(size_t) i] + noiseR[(size_t) i];
        }

        const auto file = folder.getChildFile ("programme.wav");
        // An empty path means the file could not be written; the tool then fails on it.
        if (! kelvra::test::writeAudioFile (file, kelvra::test::stereoBuffer (left, right), kRate, 32))
            return {};

        return file.getFullPathName().toStdString();
    }
};

juce::var parseJson (const juce::String& text)
{
    juce::var json;
    const auto result = juce::JSON::parse (text, json);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return json;
}

int count (const juce::String& text, const juce::String& what)
{
    int n = 0;
    // The search resumes one character after each match, so overlapping occurrences are also
    // counted.
    for (auto at = text.indexOf (what); at >= 0; at = text.indexOf (at + 1, what))
        ++n;
    return n;
}
}

TEST_F (AnalyzeReport, WritesThePicturesTheFiguresAndOnePage)
{
    const auto input = writeProgramme();
    const auto reportDir = folder.getChildFile ("report");
    const auto outcome = runAnalyze ({ "--report", reportDir.getFullPathName().toStdString(), "--ref-genre", "1", input });

    ASSERT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (outcome.err.empty()) << outcome.err;

    // Over 1000 bytes each, so an empty or stub file fails.
    for (const auto* name : { "spectrum.png", "scope.png", "stereo-lissajous.png", "stereo-midside.png", "report.json", "report.html" })
        EXPECT_GT (reportDir.getChildFile (name).getSize(), 1000) << name;

    // report.json carries the figures kelvra-analyze prints, with the same values.
    const auto printed = parseJson (juce::String::fromUTF8 (outcome.out.c_str()));
    const auto report = parseJson (reportDir.getChildFile ("report.json").loadFileAsString());

    for (const auto* key : { "lufsIntegrated", "loudnessRange", "lufsShortTerm", "truePeakDb", "truePeakMaxDb", "correlation" })
    {
        ASSERT_TRUE (printed[key].isDouble()) << key;
        ASSERT_TRUE (report[key].isDouble()) << key;
        // A relative tolerance with a floor of 1: for example, -14 LUFS allows 0.0014 and 0.3
        // allows 1e-4.
        EXPECT_NEAR ((double) report[key], (double) printed[key], 1.0e-4 * std::max (1.0, std::abs ((double) printed[key]))) << key;
    }

    // The tone steps up 6 dB halfway: integrated close to the louder half, a range of about 6 LU.
    EXPECT_NEAR ((double) report["loudnessRange"], 6.0, 1.0);
    EXPECT_EQ (report["spectrum"]["levels"].size(), 512);
    EXPECT_EQ (report["lufsShortTermSeries"].size(), printed["lufsShortTermSeries"].size());
    EXPECT_EQ (report["bands"].size(), 7);
    ASSERT_EQ (report["bandWidth"].size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE ((double) report["bandWidth"][i] >= 0.05 && (double) report["bandWidth"][i] <= 0.95) << "band " << i;
    // The test expects the argument "1" to select the genre named "House".
    EXPECT_EQ (report["settings"]["refGenre"].toString(), "House");
    EXPECT_EQ (report["pictures"].size(), 4);
    EXPECT_TRUE (report["room"].isVoid()) << "no session was given";

    // report.html: self-contained, every picture embedded, the programme figures shown.
    const auto html = reportDir.getChildFile ("report.html").loadFileAsString();
    EXPECT_TRUE (html.startsWith ("<!doctype html>"));
    EXPECT_EQ (count (html, "src=\"data:image/png;base64,"), 4);
    // Exactly four src attributes, all of them embedded PNGs, means no other resource is
    // referenced.
    EXPECT_EQ (count (html, "src=\""), 4) << "nothing is loaded from outside the page";
    EXPECT_EQ (count (html, "href="), 0);
    EXPECT_EQ (count (html, "http"), 0);
    EXPECT_TRUE (html.contains ("data-key=\"lufsIntegrated\""));
    EXPECT_TRUE (html.contains ("data-key=\"loudnessRange\""));
    // juce::String (double, 1) formats with one decimal place, as the page is expected to show it.
    EXPECT_TRUE (html.contains (juce::String ((double) report["lufsIntegrated"], 1))) << "the integrated figure is on the page";
    EXPECT_TRUE (html.contains ("<svg class=\"plot\""));
    EXPECT_TRUE (html.trimEnd().endsWith ("</html>"));
}

TEST_F (AnalyzeReport, ReportUsageErrors)
{
    const auto input = writeProgramme();
    const auto dir = folder.getChildFile ("r").getFullPathName().toStdString();

    // Exit 2 marks a wrong command line, exit 3 a failure to read or write; every case needs the
    // prefixed message and an empty stdout.
    struct Case { const char* name; std::vector<std::string> arguments; int exitCode; };
    const Case cases[] = {
        { "report without a folder", { input, "--report" }, 2 },
        { "report and snapshot together", { "--report", dir, "--snapshot", dir, input }, 2 },
        { "session without a report", { "--session", input, input }, 2 },
        { "session that is not JSON", { "--report", dir, "--session", input, input }, 3 },
        { "report into a path that is a file", { "--report", input, input }, 3 },
    };

    for (const auto& c : cases)
    {
        const auto outcome = runAnalyze (c.arguments);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.name << ": " << outcome.err;
        EXPECT_TRUE (outcome.out.empty()) << c.name;
        EXPECT_EQ (outcome.err.rfind ("kelvra-analyze: ", 0), 0u) << c.name << ": " << outcome.err;
    }
}

TEST_F (AnalyzeReport, WithASessionTheRoomIsInTheReport)
{
    const auto input = writeProgramme();
    // The session is a file shipped in the source tree, next to the tests directory.
    const auto session = juce::File (KELVRA_TEST_SOURCE_DIR).getSiblingFile ("docs").getChildFile ("room-demo-session.json");
    ASSERT_TRUE (session.existsAsFile());
    const auto reportDir = folder.getChildFile ("with-session");

    const auto outcome = runAnalyze ({ "--report", reportDir.getFullPathName().toStdString(), "--session",
                                       session.getFullPathName().toStdString(), input });
    ASSERT_EQ (outcome.exitCode, 0) << outcome.err;

    juce::var sessionJson;
    ASSERT_TRUE (juce::JSON::parse (session.loadFileAsString(), sessionJson).wasOk());
    const auto report = parseJson (reportDir.getChildFile ("report.json").loadFileAsString());
    const auto& tracks = report["room"]["tracks"];
    ASSERT_EQ (tracks.size(), sessionJson["tracks"].size());

    // Every track of the session with its measurement, as the file gives it.
    for (int i = 0; i < tracks.size(); ++i)
    {
        const auto& given = sessionJson["tracks"][i];
        const auto& listed = tracks[i];
        EXPECT_EQ (listed["name"].toString(), given["name"].toString());
        // A track is "measured" exactly when its session entry has a measurement object.
        EXPECT_EQ ((bool) listed["measured"], given["measurement"].isObject()) << given["name"].toString();
        if (given["measurement"].isObject())
        {
            EXPECT_NEAR ((double) listed["measurement"]["level"], (double) given["measurement"]["level"], 1.0e-3) << given["name"].toString();
        }
    }

    // The collisions are the scene's: scored pairs of listed tracks, highest first.
    const auto& collisions = report["room"]["collisions"];
    ASSERT_TRUE (collisions.isArray());
    ASSERT_GT (collisions.size(), 0);
    for (int i = 0; i < collisions.size(); ++i)
    {
        // The test expects every listed score to be at least 0.45, in order from highest to
        // lowest.
        EXPECT_GE ((double) collisions[i]["score"], 0.45);
        if (i > 0)
        {
            EXPECT_LE ((double) collisions[i]["score"], (double) collisions[i - 1]["score"]);
        }
    }

    const auto html = reportDir.getChildFile ("report.html").loadFileAsString();
    // With a session there are five embedded pictures, one more than without one.
    EXPECT_EQ (count (html, "src=\"data:image/png;base64,"), 5) << "the four tabs and The Room";
    EXPECT_TRUE (html.contains ("<figure id=\"room\">"));
    EXPECT_TRUE (html.contains (collisions[0]["trackA"].toString()));
    EXPECT_EQ (report["pictures"].size(), 5);
}
