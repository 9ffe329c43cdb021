#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The tests draw without a display. With DISPLAY unset JUCE opens ":0", which would tie the
    // run to whatever X server is there (another test's Xvfb) and end it when that server goes.
    setenv ("DISPLAY", ":32767", 1);

    // Most tests need a message manager: timers, callAsync and components.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
