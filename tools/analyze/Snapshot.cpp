#include "Snapshot.h"

#include "EditorSnapshot.h"
#include "SessionFile.h"
#include "editor/ScopeEditor.h"
#include "room/model/RoomSessionMessage.h"

#include <algorithm>
#include <cmath>

namespace kelvra::analyze
{

namespace
{
/** The Scope and Stereo views read their engines every 16 ms of audio, as their timers would
    while the audio plays, so each keeps the newest records (and the scope its history). */
constexpr double kViewIntervalSeconds = 0.016;

/** Switching tabs brings no new audio; a short settle lets the chrome and views catch up. */
constexpr int kTabSettleMs = 40;

/** The readouts other than the views': what the editor's tick (and, for the spectrum, a view
    reading every 16 ms) would have left behind. The last stretch of the file is left alone so
    the editor finds its records pending. */
void keepQueuesFresh (KelvraAudioProcessor& p, juce::int64 samplesStillToCome, juce::int64 tailSamples)
{
    EditorSnapshot::keepDisplayFrameFresh (p, samplesStillToCome);

    if (samplesStillToCome <= tailSamples)
        return;

    p.lufsMeter.pollHops();
    p.blockSumsTap.discardAll();
}

/** The active tab painted after the views had a moment to show it; written as name. */
juce::Result writeTab (KelvraAudioProcessorEditor& editor, const juce::File& directory, const char* name, int settleMs)
{
    const auto image = EditorSnapshot::capture (editor, settleMs);
    return EditorSnapshot::writePng (image, directory.getChildFile (name));
}

/** The Room's session from a JSON file, with its measurements, into the processor's store. */
bool loadSession (KelvraAudioProcessor& p, const juce::File& file, juce::String& error)
{
    juce::var session;

    if (! SessionFile::read (file, session, error))
        return false;

    tavrin::loadMeasuredSession (session, p.roomStore, juce::Time::currentTimeMillis());
    return true;
}
} // namespace

bool writeSnapshot (KelvraAudioProcessor& p, const AnalysisOptions& options, juce::String& error, juce::int64 frames)
{
    if (options.sessionFile != juce::File() && ! loadSession (p, options.sessionFile, error))
        return false;

    const auto reader = AudioFileReader::open (options.file, error);

    if (reader == nullptr)
        return false;

    const auto channels = reader->getNumChannels();
    const auto rate = reader->getSampleRate();
    const auto length = frames >= 0 ? frames : std::max (reader->getDeclaredFrames(), (juce::int64) 0);
    const auto block = options.blockSize;

    p.setPlayConfigDetails (channels, channels, rate, block);
    FileAnalysis::applySettings (p, options);
    p.prepareToPlay (rate, block);
    p.fftVisualizer.tapEnabled.store (false, std::memory_order_release);
    p.lufsMeter.tapEnabled.store (false, std::memory_order_release);

    auto& engine = p.fftVisualizer;

    if (options.refGenre)
        engine.refGenre = *options.refGenre;

    if (options.rangeDb)
    {
        engine.minDb = -(float) *options.rangeDb;
        engine.maxDb = 0.0f;
    }

    // The editor opens before the audio so that FREEZE can be pressed during it and the Scope and
    // Stereo views can follow it; its timers only run once the file is through.
    // A picture needs no session link: the editor never reaches for the script's port.
    auto base = std::make_unique<KelvraAudioProcessorEditor> (p, KelvraAudioProcessorEditor::kNoSessionLink);
    auto* editor = base.get();

    editor->setSize (EditorSnapshot::kWidth, EditorSnapshot::kHeight);

    // Two loudness hops and at least a whole FFT length stay for the editor to take.
    const auto tail = (juce::int64) std::max (2 * p.lufsMeter.getHopLength(), 2 * tavrin::FftVisualizer::kMaxSize);
    const auto freezeAt = options.freezeAtSeconds
                              ? std::optional<juce::int64> ((juce::int64) std::llround (*options.freezeAtSeconds * rate))
                              : std::nullopt;
    auto frozen = false;

    const auto viewInterval = std::max ((juce::int64) 1, (juce::int64) std::llround (kViewIntervalSeconds * rate));
    juce::int64 nextViewRead = viewInterval;

    const auto beforeBlock = [&] (const juce::AudioBuffer<float>&, juce::int64 position) { keepQueuesFresh (p, length - position, tail); };
    const auto afterBlock = [&] (const juce::AudioBuffer<float>& audio, juce::int64 position)
    {
        const auto count = audio.getNumSamples();

        if (position + count >= nextViewRead)
        {
            editor->getScopeView().timerCallback();
            editor->getStereoView().timerCallback();
            nextViewRead = position + count + viewInterval;
        }

        // FREEZE as the user would press it, once the view has a curve from that point on.
        if (freezeAt && ! frozen && position + count > *freezeAt)
        {
            auto& spectrum = editor->getSpectrumView();
            spectrum.timerCallback();

            if (spectrum.hasAnyFrame())
            {
                editor->getSpectrumControls().getFreezeButton().onClick();
                spectrum.timerCallback();
                frozen = true;
            }
        }
    };

    processBlocks (p, *reader, block, beforeBlock, afterBlock);

    // The Spectrum tab first, as the editor opens; then Scope, Stereo in both of its modes, and
    // The Room.
    const auto& folder = options.snapshotDirectory;
    auto& chrome = editor->getChrome();
    auto& stereoControls = editor->getStereoControls();

    auto written = writeTab (*editor, folder, "spectrum.png", EditorSnapshot::kSettleMs);

    if (written.wasOk())
    {
        chrome.setActiveTab (1);
        written = writeTab (*editor, folder, "scope.png", kTabSettleMs);
    }

    if (written.wasOk())
    {
        chrome.setActiveTab (2);
        stereoControls.getLissajousButton().onClick();
        written = writeTab (*editor, folder, "stereo-lissajous.png", kTabSettleMs);
    }

    if (written.wasOk())
    {
        stereoControls.getMidSideButton().onClick();
        written = writeTab (*editor, folder, "stereo-midside.png", kTabSettleMs);
    }

    if (written.wasOk())
    {
        chrome.setActiveTab (3);
        written = writeTab (*editor, folder, "room.png", kTabSettleMs);
    }

    base.reset();

    if (written.failed())
    {
        error = written.getErrorMessage();
        return false;
    }

    return true;
}

} // namespace kelvra::analyze
