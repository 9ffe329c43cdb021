#pragma once

#include "BatchRun.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvra::analyze
{

/** The figures of several files taken together, as an album is measured: the integrated
    loudness after ITU-R BS.1770-4 with its gates over the 400 ms blocks of every file at once,
    the loudness range after EBU Tech 3342 over the short-term values of every file at once, the
    highest true peak (dBTP) and the total duration. Files that could not be read take no part. */
struct AlbumFigures
{
    int tracks = 0;
    double seconds = 0.0;
    std::optional<double> integratedLoudness;
    std::optional<double> loudnessRange;
    std::optional<double> truePeakDbtp;

    static AlbumFigures of (const std::vector<TrackOutcome>& outcomes);

    /** Peak to loudness ratio: true peak minus integrated loudness. */
    std::optional<double> peakToLoudness() const;
};

/** Peak to loudness ratio of one file: its true peak minus its integrated loudness. */
std::optional<double> peakToLoudness (const AnalysisResult& result);

/** The share (0 to 1) of the display points, from 20 Hz up to the top of the genre's corridor,
    where the file's spectrum over its whole length lies outside the corridor's 10th to 90th
    percentiles: the points where the Spectrum tab would mark it. Nothing without a spectrum or
    for a genre outside 0 to 4. */
std::optional<double> corridorOutsideShare (const AnalysisResult& result, int genre);

/** What kelvra-analyze prints for several files: {"files": [...], "album": {...}}. Each file
    that was read has the figures of a single file, after its "file"; one that was not has
    "file" and "error". The album has "tracks", "seconds", "lufsIntegrated", "loudnessRange"
    and "truePeakDbtp". */
std::string albumJson (const std::vector<TrackOutcome>& outcomes, const AlbumFigures& album);

/** The folders of the files' reports inside the album's: the position, then the file's name
    with anything but letters, digits, '.', '-' and '_' made a '-', so each is safe on any file
    system and unique ("01-Intro.wav", "02-Aftermath.flac"). */
juce::StringArray reportFolderNames (const std::vector<TrackOutcome>& outcomes);

/** Writes the album page index.html and album.json into the folder: a row per file with its
    figures, a loudness strip for each, the album's figures, and links to each file's report in
    its folder (folders as reportFolderNames gives them; an empty name for a file without one).
    genre is the REF genre for the corridor column, or -1. Fails with one line naming the file
    that could not be written. */
juce::Result writeAlbumReport (const juce::File& directory, const std::vector<TrackOutcome>& outcomes, const AlbumFigures& album,
                               const juce::StringArray& folders, int genre);

} // namespace kelvra::analyze
