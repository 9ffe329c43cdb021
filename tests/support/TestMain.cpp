#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Most tests need a message manager: timers, callAsync and components.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
