/*
 * Tests the editor window opened without a session link. They cover its size limits and
 * resizability, the chrome's first tab and the band its view fills, the status-bar hint and
 * call-to-action address, and the audio context text, which is rebuilt only on resize. They also
 * check that a snapshot paints the whole window, that EditorSnapshot renders the end of an audio
 * run with no editor left open, and that a tick updates the loudness readout only when new hops
 * have arrived. Each editor is closed the way a host wrapper does it: editorBeingDeleted first,
 * then the editor object is destroyed.
 */
#include "EditorSnapshot.h"
#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;

/** An editor opened and closed the way a host's wrapper does it. */
struct OpenEditor
{
    // Without a session link: these tests never reach for the script's port.
    explicit OpenEditor (KelvraAudioProcessor& p)
        : processor (p), editor (std::make_unique<KelvraAudioProcessorEditor> (p, KelvraAudioProcessorEditor::kNoSessionLink))
    {
    }

    // The body runs before the unique_ptr member is destroyed, so the processor hears of the
    // deletion while the editor still exists.
    ~OpenEditor()
    {
        processor.editorBeingDeleted (editor.get());
    }

    KelvraAudioProcessorEditor& get() { return dynamic_cast<KelvraAudioProcessorEditor&> (*editor); }

    KelvraAudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST (Editor, OpensOnTheSpectrumTabAtItsDefaultSize)
{
    KelvraAudioProcessor processor;
    // The editor is built directly here, without createEditorIfNeeded, and released by hand at the
    // end of the test.
    auto base = std::make_unique<KelvraAudioProcessorEditor> (processor, KelvraAudioProcessorEditor::kNoSessionLink);
    auto* editor = base.get();

    using Editor = KelvraAudioProcessorEditor;
    EXPECT_EQ (editor->getWidth(), Editor::kDefaultWidth);
    EXPECT_EQ (editor->getHeight(), Editor::kDefaultHeight);
    EXPECT_TRUE (editor->isResizable());

    // A resizable editor must carry a constrainer. The limits checked come from the editor's own
    // constants.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), Editor::kMinWidth);
    EXPECT_EQ (constrainer->getMinimumHeight(), Editor::kMinHeight);
    EXPECT_EQ (constrainer->getMaximumWidth(), Editor::kMaxWidth);
    EXPECT_EQ (constrainer->getMaximumHeight(), Editor::kMaxHeight);

    // The window can be made smaller and larger than its default, within those bounds.
    EXPECT_LT (Editor::kMinWidth, Editor::kDefaultWidth);
    EXPECT_LT (Editor::kDefaultWidth, Editor::kMaxWidth);
    EXPECT_LT (Editor::kMinHeight, Editor::kDefaultHeight);
    EXPECT_LT (Editor::kDefaultHeight, Editor::kMaxHeight);

    auto& chrome = editor->getChrome();
    EXPECT_EQ (chrome.getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (chrome.isVisible());
    EXPECT_EQ (chrome.getNumTabs(), 4);
    EXPECT_EQ (chrome.getActiveTab(), 0);
    EXPECT_TRUE (editor->getSpectrumView().isVisible());
    EXPECT_TRUE (editor->getSpectrumControls().isVisible());
    // The view fills the band between the chrome's header and tab bar above and the control strip
    // and status bar below.
    const auto top = ScopeAppChrome::kHeaderHeight + ScopeAppChrome::kTabBarHeight;
    // With the default height this is the top of the strip. The view's height is the distance
    // between the two edges.
    const auto bottom = Editor::kDefaultHeight - ScopeAppChrome::kStripHeight - ScopeAppChrome::kStatusHeight;
    EXPECT_EQ (editor->getSpectrumView().getBounds(), juce::Rectangle<int> (0, top, Editor::kDefaultWidth, bottom - top));
    EXPECT_EQ (chrome.getHintText(),
               "Visual reference - levels in dBFS (sine-calibrated) - smoothing trades detail for legibility");

    // Every child inherits the theme.
    EXPECT_NE (dynamic_cast<TavrinLookAndFeel*> (&editor->getSpectrumControls().getGenreBox().getLookAndFeel()), nullptr);

    // The status-bar link is the maker's web page plus fixed tracking parameters. It must also
    // parse as a well-formed URL.
    EXPECT_EQ (KelvraAudioProcessorEditor::getCtaUrl(),
               juce::String (kelvra::kMakerWebPage) + "?utm_source=kelvra&utm_medium=plugin&utm_campaign=statusbar_cta");
    EXPECT_TRUE (juce::URL (KelvraAudioProcessorEditor::getCtaUrl()).isWellFormed());

    // After the host-style close the processor reports no active editor.
    processor.editorBeingDeleted (base.get());
    base.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (Editor, AudioContextShowsOnceTheProcessorIsPrepared)
{
    KelvraAudioProcessor processor;
    OpenEditor open (processor);
    auto& editor = open.get();

    EXPECT_TRUE (editor.getChrome().getContextText().isEmpty());

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    // prepareToPlay alone leaves the text empty. Only the setSize on the next line rebuilds it.
    EXPECT_TRUE (editor.getChrome().getContextText().isEmpty()) << "only rebuilt on resize";

    editor.setSize (1000, 600);
    EXPECT_EQ (editor.getChrome().getContextText(), "MASTER - 48 kHz - 2 ch");

    struct Case { double rate; int channels; const char* text; };
    // Rates are shown in kHz with one decimal, and the decimal is dropped when it is zero (48000
    // gives 48, 22050 gives 22.1). A rate of zero or below gives an empty text.
    const Case cases[] = {
        { 44100.0, 2, "MASTER - 44.1 kHz - 2 ch" }, { 88200.0, 2, "MASTER - 88.2 kHz - 2 ch" },
        { 96000.0, 2, "MASTER - 96 kHz - 2 ch" },   { 192000.0, 1, "MASTER - 192 kHz - 1 ch" },
        { 22050.0, 6, "MASTER - 22.1 kHz - 6 ch" }, { 0.0, 2, "" }, { -44100.0, 2, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KelvraAudioProcessorEditor::formatAudioContext (c.rate, c.channels), juce::String (c.text)) << c.rate;
}

TEST (Editor, PaintsTheWholeWindow)
{
    KelvraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    OpenEditor open (processor);
    auto* editor = &open.get();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // No setSize is called, so the snapshot has the default 1080 by 605 size.
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 605);

    // Header, tab bar, the view's "Waiting for signal..." and the status bar all drawn.
    EXPECT_TRUE (nearColour (image.getPixelAt (540, 2), juce::Colour (0xff17171cu), 3));
    // The bottom-right corner is fully opaque, so the status bar is painted all the way to the
    // corner.
    EXPECT_EQ (image.getPixelAt (1079, 604).getAlpha(), 255);
    dumpImage (image, "editor");
}

} // namespace

namespace
{
TEST (EditorSnapshot, ShowsTheLatestSpectrumOfTheAudioRun)
{
    constexpr int kBlock = 480;
    constexpr double kRate = 48000.0;

    KelvraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    // peakHold is switched off so that the loud 1 kHz start can't stay in the curve after the tone
    // changes.
    processor.fftVisualizer.peakHold = false;

    // Two seconds of a loud 1 kHz tone, then one second of a quiet 100 Hz tone: the picture
    // must show the end of the run, not the frame left pending from its start.
    const int total = (int) (3 * kRate);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += kBlock)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const auto t = (double) (start + i) / kRate;
            const auto s = start < 2 * kRate ? 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t)
                                             : 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * t);
            buffer.setSample (0, i, (float) s);
            buffer.setSample (1, i, (float) s);
        }

        // It is given the number of samples still to come: 144000 before the first block and 480
        // before the last.
        kelvra::EditorSnapshot::keepDisplayFrameFresh (processor, total - start);
        processor.processBlock (buffer, midi);
    }

    const auto image = kelvra::EditorSnapshot::render (processor, 1080, 605, 100);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1080);
    // render makes the picture without leaving an editor attached to the processor.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    dumpImage (image, "snapshot");

    // Plot of the editor's view: (34, 86 + 16) .. (1072, 605 - 83 - 18). The curve's peak lies
    // near 100 Hz, not near 1 kHz.
    const auto plotTop = 86 + 16, plotBottom = 605 - 83 - 18;
    // A log scale from 20 Hz to 20 kHz across the plot: 20 Hz maps to x 34, 20 kHz to 1072, 100 Hz
    // to about 276 and 1 kHz to about 622.
    const auto xOf = [] (float hz) { return juce::roundToInt (34.0f + 1038.0f * std::log (hz / 20.0f) / std::log (1000.0f)); };
    // Scans from the top of the plot down and returns the first row where any column in x0..x1 is
    // within 40 of the accent colour. It returns plotBottom if no such row exists.
    const auto highestCurveRow = [&] (int x0, int x1)
    {
        for (int y = plotTop; y < plotBottom; ++y)
            for (int x = x0; x <= x1; ++x)
                if (nearColour (image.getPixelAt (x, y), themeAccentBright, 40))
                    return y;
        return plotBottom;
    };

    // A smaller y is higher on the screen, so the curve near 100 Hz must peak at least 30 rows
    // above the curve near 1 kHz.
    EXPECT_LT (highestCurveRow (xOf (90.0f), xOf (110.0f)) + 30, highestCurveRow (xOf (900.0f), xOf (1100.0f)));

    // The PNG must come out larger than 10 kB. The temporary file is deleted afterwards.
    const auto file = juce::File::createTempFile (".png");
    EXPECT_TRUE (kelvra::EditorSnapshot::writePng (image, file).wasOk());
    EXPECT_GT (file.getSize(), 10000);
    file.deleteFile();
}
} // namespace

namespace
{
TEST (Editor, TickShowsTheShortTermLoudnessWhenNewHopsArrive)
{
    KelvraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 480);
    processor.prepareToPlay (48000.0, 480);
    OpenEditor open (processor);
    auto& editor = open.get();

    // A tick before any audio leaves the readout empty.
    editor.timerCallback();
    EXPECT_TRUE (editor.getChrome().getLoudnessText().isEmpty()) << "no hop yet";

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;

    // A 0.1 amplitude is -20 dBFS. 100 blocks of 480 samples make exactly one second.
    for (int block = 0; block < 100; ++block)   // one second of a -20 dBFS 1 kHz tone
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (c, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 480 + i) / 48000.0));
        processor.processBlock (buffer, midi);
    }

    editor.timerCallback();
    const auto text = editor.getChrome().getLoudnessText();
    EXPECT_EQ (text, juce::String ((double) processor.lufsMeter.shortTermLufs(), 1));
    EXPECT_NEAR (text.getDoubleValue(), -20.0, 1.0);   // -23 dB per channel, two channels summed

    // No new hops: the readout keeps its text.
    editor.getChrome().setLoudnessText ("kept");
    // A tick without new hops must leave the text set just before it unchanged.
    editor.timerCallback();
    EXPECT_EQ (editor.getChrome().getLoudnessText(), "kept");
}
} // namespace
