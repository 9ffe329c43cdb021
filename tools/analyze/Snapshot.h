#pragma once

#include "FileAnalysis.h"

namespace kelvra::analyze
{

/** The picture of --snapshot: runs the file once more through the processor (prepared anew,
    with the run's settings and the picture's REF genre, range and freeze), with the real editor
    open at 1080 x 605 on the Spectrum tab. The last frames of the file are left for the
    editor's timers, which take them before the whole window is painted into
    <snapshotDirectory>/spectrum.png; the same window on The Room tab, with the session of
    options.sessionFile when there is one, goes into <snapshotDirectory>/room.png. False with
    one line in error when that fails. */
bool writeSnapshot (KelvraAudioProcessor& processor, const AnalysisOptions& options, juce::String& error);

} // namespace kelvra::analyze
