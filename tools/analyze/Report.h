#pragma once

#include "FileAnalysis.h"

#include "room/model/RoomTrackStore.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvra::analyze
{

class JsonWriter;

/** One picture of a report: a PNG in the report's folder. */
struct ReportPicture
{
    juce::String fileName;   // "spectrum.png"
    juce::String title;      // "Spectrum"
    juce::String caption;    // one sentence under it; may be empty
};

/** A table of text the report shows as it is (the demo's stems, for example). */
struct ReportTable
{
    juce::String title;
    juce::String note;                  // a line under the title; may be empty
    juce::StringArray columns;
    std::vector<juce::StringArray> rows;
};

/** The engine settings the pictures and figures were made with. */
struct ReportSettings
{
    int fftOrder = 12;
    int speed = 1;
    float smoothing = 1.0f / 6.0f;
    float slope = 4.5f;
    int refGenre = -1;
    float minDb = -90.0f;
    float maxDb = 0.0f;

    /** The settings a processor's engines hold now. */
    static ReportSettings of (KelvraAudioProcessor& processor);
};

/** Everything one report shows. */
struct ReportContent
{
    juce::String generator = "kelvra-analyze";   // the program that wrote it
    juce::String title;                           // the page heading: the file, or the session
    juce::String subtitle;                        // one line under it
    juce::File source;                            // the analysed file; none for a live session
    const AnalysisResult* analysis = nullptr;     // the figures; required
    ReportSettings settings;
    std::vector<ReportPicture> pictures;          // in page order; only those found are shown

    /** The Room: whether a session was given, its tracks with their measurements. The likely
        collisions are found from the measured tracks as the scene finds them. */
    bool hasSession = false;
    std::vector<tavrin::RoomTrackState> tracks;

    std::vector<ReportTable> tables;              // shown after the figures

    /** Writes further members of report.json after the others; may be empty. */
    std::function<void (JsonWriter&)> extraJson;
};

/** The pictures that --snapshot writes, in the order of the editor's tabs. */
std::vector<ReportPicture> standardPictures (bool withRoom);

/** The stereo width per band as the Stereo tab's side panel shows it, from the mid/side record. */
std::vector<float> bandWidths (const tavrin::MidSideData& midSide);

/** A track's measurement as the "measurement" object of report.json and the demo's session. */
void writeMeasurement (JsonWriter& json, const tavrin::RoomMeasurement& m);

/** report.json: every figure of the analysis under the keys kelvra-analyze prints, the readouts
    of the tabs, the settings, the pictures and, with a session, every track and its measurement
    and the likely collisions: the 100 highest scores, with "collisionsNotListed" counting the
    pairs left out. */
std::string reportJson (const ReportContent& content);

/** report.html: one page with no outside references; the pictures are read from the folder
    and embedded. */
juce::String reportHtml (const ReportContent& content, const juce::File& directory);

/** Writes report.json and report.html into the folder (the pictures should be there already).
    Fails with one line naming the file that could not be written. */
juce::Result writeReport (const juce::File& directory, const ReportContent& content);

} // namespace kelvra::analyze
