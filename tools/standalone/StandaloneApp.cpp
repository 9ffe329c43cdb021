// The Standalone application: JUCE's own Standalone window and plug-in holder, started with the
// audio input on. JUCE mutes the input of a new Standalone ("Audio input is muted to avoid
// feedback loop"); an analyser that hears nothing shows nothing, so Kelvra turns it on once, the
// first time it starts, and from then on keeps whatever the user chooses in the options.
//
// Compiled into the Standalone target only (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace
{
/** JUCE's own setting for the mute, and Kelvra's mark that the input default was applied. */
constexpr const char* kMuteInputKey = "shouldMuteInput";
constexpr const char* kInputDefaultKey = "kelvraInputOnByDefault";

class KelvraStandaloneApp : public juce::JUCEApplication
{
public:
    KelvraStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();

        // The holder reads the mute from the settings when it opens the audio device.
        if (settings != nullptr && ! settings->containsKey (kInputDefaultKey))
        {
            settings->setValue (kMuteInputKey, false);
            settings->setValue (kInputDefaultKey, true);
            settings->saveIfNeeded();
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new KelvraStandaloneApp(); }
