#pragma once

#include "FileAnalysis.h"

namespace kelvra::analyze
{

/** The pictures of --snapshot: runs the file once more through the processor (prepared anew,
    with the run's settings and the picture's REF genre, range and freeze), with the real editor
    open at 1080 x 605. The Scope and Stereo views take their records as the audio runs; the
    last frames of the spectrum and the loudness are left for the editor's timers. Then the
    whole window is painted on each tab into <snapshotDirectory>: spectrum.png, scope.png,
    stereo-lissajous.png, stereo-midside.png and room.png (The Room shows the session of
    options.sessionFile when there is one). frames is the length of the audio, as the analysis
    found it; -1 takes the length the file's header declares. False with one line in error
    when that fails. */
bool writeSnapshot (KelvraAudioProcessor& processor, const AnalysisOptions& options, juce::String& error, juce::int64 frames = -1);

} // namespace kelvra::analyze
