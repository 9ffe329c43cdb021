#pragma once

#include "plugin/ScopeProcessor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kelvra
{

/** What the DAW's audio thread does with the plug-in on its master bus: a thread that hands the
    processor one block after another, filled from the stand-in's solo states and transport.
    Paced in real time, or (unpaced) as fast as it can while the transport plays.
*/
class HostPlayer
{
public:
    /** Fills a cleared block: the solo states by Live index as a bit mask (0 when nothing is
        soloed), and whether the transport plays. Called on the player's thread for every block. */
    using Fill = std::function<void (uint64_t soloMask, bool playing, juce::AudioBuffer<float>& block)>;

    HostPlayer (KelvraAudioProcessor& processor, int blockSize, double sampleRate, Fill fill);
    ~HostPlayer();

    /** Any thread: the stand-in's solo states and transport. */
    void setState (const std::vector<bool>& soloStates, bool playing);

    /** Unpaced, a playing transport runs as fast as it can; a stopped one is always paced. */
    void setPaced (bool shouldPace);

    void start();
    void stop();

private:
    void _run();

    KelvraAudioProcessor& processor;
    const int blockSize;
    const double sampleRate;
    const Fill fill;
    std::atomic<uint64_t> soloMask { 0 };
    std::atomic<bool> transportPlaying { false }, paced { true }, running { false };
    std::thread thread;
};

} // namespace kelvra
