#include "MessagePump.h"
#include "SessionSim.h"
#include "bridge/PluginLogger.h"
#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
/** Audio on its own thread, the way a host keeps processing while the window opens and closes. */
class AudioThread
{
public:
    explicit AudioThread (KelvraAudioProcessor& processorToRun)
        : processor (processorToRun), thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    int64_t blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlockSize);
        juce::MidiBuffer midi;
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlockSize; ++i)
                    buffer.setSample (c, i, noise (rng));

            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    static constexpr int kBlockSize = 512;
    KelvraAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<int64_t> blocks { 0 };
    std::thread thread;
};

TEST (EditorLifecycle, OpenAndCloseRepeatedlyWhileAudioRuns)
{
    constexpr int kOpenings = 12;

    KelvraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    AudioThread audio (processor);

    // Each window links to a stand-in script on a loopback port of its own, never the real one's.
    kelvra::SessionSim script;
    ASSERT_TRUE (script.start (0));

    for (int i = 0; i < kOpenings; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (new KelvraAudioProcessorEditor (processor, script.getPort()));

        auto& kelvraEditor = dynamic_cast<KelvraAudioProcessorEditor&> (*editor);

        // Some clicks a user would make, then let the timers run and take frames.
        auto& controls = kelvraEditor.getSpectrumControls();
        controls.getFreezeButton().onClick();
        controls.getGenreBox().setSelectedId (2 + i % 5, juce::sendNotificationSync);
        controls.getGroups()[0]->chips[i % 3]->onClick();
        editor->setSize (480 + 100 * (i % 6), i % 2 == 0 ? 605 : 200);

        // The Scope and Stereo tabs, with their strips' switches in changing states.
        auto& scopeControls = kelvraEditor.getScopeControls();
        scopeControls.getPersistenceSwitch().setToggleState (i % 2 == 1, juce::sendNotificationSync);
        scopeControls.getStereoSwitch().setToggleState (i % 4 >= 2, juce::sendNotificationSync);
        scopeControls.getTimeSlider().setValue (0.05 + 0.1 * (i % 10), juce::sendNotificationSync);
        auto& stereoControls = kelvraEditor.getStereoControls();
        (i % 2 == 0 ? stereoControls.getMidSideButton() : stereoControls.getLissajousButton()).onClick();
        kelvraEditor.getChrome().setActiveTab (i % 4);

        kelvra::pumpFor (60);

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), editor->getWidth());

        // What a host's wrapper does when the window closes.
        processor.editorBeingDeleted (editor.get());
        editor.reset();

        // Timers of the closed editor must not fire into freed memory.
        kelvra::pumpFor (20);
    }

    EXPECT_GT (audio.blocksProcessed(), 0);

    // The process-wide event log keeps the connections' entries, whose data objects would
    // otherwise outlive JUCE's leak detector at exit.
    tavrin::PluginLogger::instance().clear();
}

} // namespace
