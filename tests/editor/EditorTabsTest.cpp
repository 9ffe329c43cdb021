/*
 * Tests the editor's tabs and header readouts against a real processor. The first test switches
 * tabs through the chrome and checks that only the chosen tab's view and control strip are
 * visible, at fixed bounds in the 1080 by 605 window, and that a strip's slider writes into the
 * processor's engine. The readout tests feed audio through processBlock and compare the loudness
 * and true-peak texts with the processor's meter and with a separate mid/side engine. Audio comes
 * either from a thread paced at real time while the message loop is pumped, or block by block with
 * the timer callbacks called directly.
 */
#include "editor/ScopeEditor.h"
#include "theme/ScopeFonts.h"
#include "plugin/ScopeProcessor.h"
#include "support/MessageLoop.h"
#include "support/Signals.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace kelvra::test;

// 480 samples at 48 kHz last 10 ms, which is the step the audio thread sleeps by, so that audio
// arrives at real-time speed.
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;   // 10 ms

/** An editor opened and closed the way a host's wrapper does it. */
struct OpenEditor
{
    // The processor creates the editor and the unique_ptr takes ownership. The destructor body
    // runs before the members are destroyed, so editorBeingDeleted is called while the editor is
    // still alive.
    explicit OpenEditor (KelvraAudioProcessor& p) : processor (p), editor (p.createEditorIfNeeded()) {}
    ~OpenEditor() { processor.editorBeingDeleted (editor.get()); }

    // A reference dynamic_cast throws std::bad_cast rather than returning null if the editor is of
    // another type.
    KelvraAudioProcessorEditor& get() { return dynamic_cast<KelvraAudioProcessorEditor&> (*editor); }

    KelvraAudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// No setSize is called, so the bounds checked below are those of the editor's default 1080 by 605
// window.
TEST (EditorTabs, ScopeAndStereoFollowSpectrum)
{
    KelvraAudioProcessor processor;
    OpenEditor open (processor);
    auto& editor = open.get();
    auto& chrome = editor.getChrome();

    ASSERT_EQ (chrome.getNumTabs(), 4);

    juce::Component* const contents[] = { &editor.getSpectrumView(), &editor.getScopeView(), &editor.getStereoView(),
                                          &editor.getRoomView() };
    juce::Component* const strips[] = { &editor.getSpectrumControls(), &editor.getScopeControls(),
                                        &editor.getStereoControls(), &editor.getRoomControls() };

    for (int tab = 0; tab < 4; ++tab)
    {
        chrome.setActiveTab (tab);

        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (contents[k]->isVisible(), k == tab) << "tab " << tab << ", content " << k;
            EXPECT_EQ (strips[k]->isVisible(), k == tab) << "tab " << tab << ", strip " << k;
        }

        // The content band starts below the 46-px header and 40-px tab bar (y 86) and ends above
        // the 52-px strip and 31-px status bar: 605 - 86 - 83 = 436 px high.
        EXPECT_EQ (contents[tab]->getBounds(), juce::Rectangle<int> (0, 86, 1080, 605 - 86 - 83));
        // The strip sits 14 px in from each side (1080 - 28 = 1052 wide) and directly above the
        // status bar: y = 605 - 31 - 52 = 522.
        EXPECT_EQ (strips[tab]->getBounds(), juce::Rectangle<int> (14, 605 - 31 - 52, 1080 - 28, 52));
    }

    // Labels in order, none with the "NEW" badge: each is its text width plus 34.
    const auto font = kelvra::ScopeFonts::body (12.5f);
    const char* const names[] = { "Spectrum", "Scope", "Stereo" };
    // The first tab starts 8 px from the left and each next tab starts where the previous one
    // ends. Only the first three labels are checked.
    auto x = 8;

    for (int k = 0; k < 3; ++k)
    {
        const auto w = juce::roundToInt (kelvra::ScopeFonts::stringWidth (font, names[k])) + 34;
        EXPECT_EQ (chrome.getTabBounds (k), juce::Rectangle<int> (x, 46, w, 40)) << names[k];
        x += w;
    }

    // The strips work on the processor's engines; the stereo strip resets the smoothing.
    EXPECT_FLOAT_EQ (processor.stereoAnalyzer.response.load(), 0.27f);
    // sendNotificationSync runs the slider's listener before the next line, so the processor's
    // trigger level can be read at once.
    editor.getScopeControls().getLevelSlider().setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.waveformCapture.triggerLevel.load(), 0.5f);
}

/** The stereo test signal of the end-to-end run: loud noise first, then a quieter tone pair. */
struct Signal
{
    // At 10 ms per block, 50 blocks of noise are followed by 100 blocks of tones.
    static constexpr int kLoudBlocks = 50;    // 0.5 s
    static constexpr int kTotalBlocks = 150;  // 1.5 s

    static void fill (juce::AudioBuffer<float>& buffer, int block)
    {
        // The sample offset of the block from the start of the run, so that each sine continues in
        // phase across blocks.
        const auto start = (int64_t) block * kBlock;

        if (block < kLoudBlocks)
        {
            // Both channels get the same noise, with seed block + 1, so each block differs but
            // every run is the same.
            const auto noise = whiteNoise (kBlock, (uint32_t) block + 1, 0.9f);
            buffer.copyFrom (0, 0, noise.data(), kBlock);
            buffer.copyFrom (1, 0, noise.data(), kBlock);
            return;
        }

        // Different tones on each side: 1 kHz at 0.25 (about -12 dBFS) on the left and 1.5 kHz at
        // 0.125 on the right. The left tone sets the final peak.
        const auto left = sine (1000.0, kRate, kBlock, 0.25, start);
        const auto right = sine (1500.0, kRate, kBlock, 0.125, start);
        buffer.copyFrom (0, 0, left.data(), kBlock);
        buffer.copyFrom (1, 0, right.data(), kBlock);
    }
};

TEST (EditorReadouts, LoudnessAndPeakFollowTheAudioWhileTheEditorIsOpen)
{
    KelvraAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);

    OpenEditor open (processor);
    auto& chrome = open.get().getChrome();

    // Before any audio is processed, a quarter second of ticks must leave both readouts empty.
    pumpFor (250);
    EXPECT_TRUE (chrome.getLoudnessText().isEmpty()) << "no hop yet";
    EXPECT_TRUE (chrome.getPeakText().isEmpty()) << "no peak before the first mid/side record";

    // An independent mid/side engine over the same audio gives the peak the readout should show.
    tavrin::MidSideProcessor reference;
    // Prepared at the processor's rate so that its records are comparable with what the readout
    // shows.
    reference.prepare (kRate);
    tavrin::MidSideData lastRecord;
    auto records = 0;

    // The host's audio thread, in real time, while the message thread runs the editor.
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();

        for (int block = 0; block < Signal::kTotalBlocks; ++block)
        {
            Signal::fill (buffer, block);
            // The reference is fed before processBlock, so it reads the buffer exactly as the
            // processor receives it.
            reference.process (buffer.getReadPointer (0), buffer.getReadPointer (1), kBlock);
            // readLatest is true only when a new record is ready. lastRecord keeps the newest one
            // and records counts them.
            if (reference.readLatest (lastRecord))
                ++records;

            processor.processBlock (buffer, midi);

            // The deadline advances from the previous one instead of from now, so sleep overshoot
            // does not build up over the 150 blocks.
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }

        done = true;
    });

    auto sawLoudPeak = false;
    // The message thread runs the editor's timers in 20-ms slices until the audio thread ends.
    // sawLoudPeak latches any peak reading above -3 dB seen during the loud noise.
    while (! done)
    {
        pumpFor (20);
        sawLoudPeak = sawLoudPeak || chrome.getPeakText().getDoubleValue() > -3.0;
    }

    audio.join();
    // The last blocks may still be unread when the thread ends, so the loop is pumped for a while
    // longer.
    pumpFor (300);   // enough ticks for the last records

    ASSERT_GT (records, 30);
    EXPECT_TRUE (sawLoudPeak) << "the loud start showed while it played";
    // The readout must show exactly what formatPeak makes of the separate engine's last true-peak
    // value.
    EXPECT_EQ (chrome.getPeakText(), StereoView::formatPeak (lastRecord.truePeakDb));
    EXPECT_NEAR (chrome.getPeakText().getDoubleValue(), -12.0, 0.5) << "the 0.25 tone at the end";
    // The loudness text is the meter's short-term value at one decimal.
    EXPECT_EQ (chrome.getLoudnessText(), juce::String ((double) processor.lufsMeter.shortTermLufs(), 1));
    EXPECT_FALSE (chrome.getLoudnessText().isEmpty());
}

// The timers are called directly here, so the readouts depend only on the blocks processed and not
// on message-loop timing.
TEST (EditorReadouts, SilenceReadsTheFloorAndCrestSampledFullScaleReadsZero)
{
    KelvraAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    OpenEditor open (processor);
    auto& editor = open.get();
    auto& chrome = editor.getChrome();

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;

    // Half a second of silence: -70.0 LUFS; a peak below 1e-8 reads the -80 floor.
    buffer.clear();
    // 50 blocks of 480 zero samples make half a second of silence.
    for (int block = 0; block < 50; ++block)
        processor.processBlock (buffer, midi);

    // The stereo view is ticked before the editor in both parts of this test, and the editor tick
    // is the one checked.
    editor.getStereoView().timerCallback();
    editor.timerCallback();
    EXPECT_EQ (chrome.getLoudnessText(), "-70.0");
    EXPECT_EQ (chrome.getPeakText(), "-80.0");

    // 12 kHz at 48 kHz sampled on its crests: 1, 0, -1, 0 ... the peak is exactly 0 dBFS.
    for (int block = 0; block < 20; ++block)
    {
        // (i % 4 == 0) - (i % 4 == 2) gives 1, 0, -1, 0 over each four samples, one period of 12
        // kHz at 48 kHz, on both channels.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample (c, i, (float) ((i % 4 == 0) - (i % 4 == 2)));

        processor.processBlock (buffer, midi);
        // The stereo view is ticked after every block, while the editor is ticked only once after
        // all 20 blocks.
        editor.getStereoView().timerCallback();
    }

    editor.timerCallback();
    EXPECT_EQ (chrome.getPeakText(), "0.0");
}

} // namespace
