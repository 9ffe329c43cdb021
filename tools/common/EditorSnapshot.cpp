#include "EditorSnapshot.h"

#include "MessagePump.h"

#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"

namespace kelvra
{

juce::Image EditorSnapshot::render (KelvraAudioProcessor& processor, int width, int height, int settleMs)
{
    // A picture needs no session link: the editor never reaches for the script's port.
    auto editor = std::make_unique<KelvraAudioProcessorEditor> (processor, KelvraAudioProcessorEditor::kNoSessionLink);
    editor->setSize (width, height);
    return capture (*editor, settleMs);
}

juce::Image EditorSnapshot::capture (juce::Component& editor, int settleMs)
{
    // Let the views' and the editor's timers run: they take the newest frames and readouts.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        pumpFor (settleMs);

    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

juce::Result EditorSnapshot::writePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return juce::Result::fail ("no image to write");

    if (! file.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot create " + file.getParentDirectory().getFullPathName());

    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return juce::Result::fail ("cannot write " + file.getFullPathName());

    if (! juce::PNGImageFormat().writeImageToStream (image, out))
        return juce::Result::fail ("cannot encode " + file.getFullPathName());

    return juce::Result::ok();
}

void EditorSnapshot::keepDisplayFrameFresh (KelvraAudioProcessor& processor, int64_t samplesStillToCome)
{
    // Leave the last FFT length of audio (at least four hops at any size) to make the frame that
    // stays pending; drop whatever is pending before that.
    if (samplesStillToCome > (int64_t) tavrin::FftVisualizer::kMaxSize)
    {
        tavrin::FftFrame stale;
        processor.fftVisualizer.readLatest (stale);
    }
}

} // namespace kelvra
