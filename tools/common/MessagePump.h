#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// JUCE's own dispatcher of one message, behind MessageManager::runDispatchLoopUntil. That member
// exists only in builds with modal loops permitted, which the plug-in is not: a plug-in must
// never block its host's message loop. The tools and tests pump the loop through this instead.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kelvra
{

/** Runs the message loop for the time given. Call on the message thread. */
inline void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    static constexpr int kSliceMs = 5;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        pumpFor (kSliceMs);
    }

    return true;
}

} // namespace kelvra
