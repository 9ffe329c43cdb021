#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KelvraAudioProcessor;

namespace kelvra
{

/** Pictures of the real editor without a window: the editor is built for the processor, sized,
    its timers are left to run for a moment (so the views take the newest frames and the
    chrome its readouts), and it is painted into an image by the software renderer. Needs a
    JUCE message manager on the calling thread; no display. */
struct EditorSnapshot
{
    static constexpr int kWidth = 1080;
    static constexpr int kHeight = 605;
    static constexpr int kSettleMs = 150;

    /** The whole editor on its active (first) tab. */
    static juce::Image render (KelvraAudioProcessor& processor, int width = kWidth, int height = kHeight,
                               int settleMs = kSettleMs);

    /** The same for an editor that is already open: its timers run for settleMs, then it is
        painted at its current size. */
    static juce::Image capture (juce::Component& editor, int settleMs = kSettleMs);

    /** Writes an image as PNG, replacing the file. */
    static juce::Result writePng (const juce::Image& image, const juce::File& file);

    /** The engine keeps one display frame pending and drops newer ones until a view reads it.
        A tool that runs audio without a view calls this before each block with the number of
        samples still to come, so that the frame waiting at the end is one of the last. */
    static void keepDisplayFrameFresh (KelvraAudioProcessor& processor, int64_t samplesStillToCome);
};

} // namespace kelvra
