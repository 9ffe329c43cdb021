/*
 * Drives a processor from a background thread the way a host's audio thread would. `start` spawns
 * `_run`, which repeatedly clears a stereo block, lets `fill` write audio for the current solo
 * mask and transport flag, and hands the block to `processBlock`. `setState` and `setPaced` only
 * store atomics, so any thread can change what the next block gets. `stop` clears `running` and
 * joins, and the destructor calls it so the thread never outlives the player.
 */
#include "HostPlayer.h"

#include <chrono>

namespace kelvra
{

HostPlayer::HostPlayer (KelvraAudioProcessor& p, int blockSizeToUse, double sampleRateToUse, Fill fillToUse)
    : processor (p), blockSize (blockSizeToUse), sampleRate (sampleRateToUse), fill (std::move (fillToUse))
{
}

HostPlayer::~HostPlayer()
{
    stop();
}

void HostPlayer::setState (const std::vector<bool>& soloStates, bool playing)
{
    uint64_t mask = 0;

    // Only the first 64 solo states fit the mask; any later track is ignored.
    for (size_t i = 0; i < soloStates.size() && i < 64; ++i)
        if (soloStates[i])
            mask |= uint64_t (1) << i;

    soloMask.store (mask);
    transportPlaying.store (playing);
}

void HostPlayer::setPaced (bool shouldPace)
{
    paced.store (shouldPace);
}

void HostPlayer::start()
{
    running.store (true);
    thread = std::thread ([this] { _run(); });
}

void HostPlayer::stop()
{
    running.store (false);

    if (thread.joinable())
        thread.join();
}

void HostPlayer::_run()
{
    using Clock = std::chrono::steady_clock;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Truncated to whole microseconds: 512 samples at 48000 Hz give 10666 µs.
    const auto blockTime = std::chrono::microseconds ((int64_t) (1.0e6 * blockSize / sampleRate));
    auto deadline = Clock::now();

    while (running.load())
    {
        block.clear();
        const auto playing = transportPlaying.load();
        fill (soloMask.load(), playing, block);
        processor.processBlock (block, midi);

        // A stopped DAW still runs its audio thread in real time.
        if (paced.load() || ! playing)
        {
            // Stepping from the previous deadline rather than from now keeps sleep overshoots from
            // adding up into drift.
            deadline += blockTime;
            std::this_thread::sleep_until (deadline);
        }
        else
        {
            // Resetting to now means that switching back to paced does not sleep toward a stale
            // deadline, which would release a burst of catch-up blocks.
            deadline = Clock::now();
        }
    }
}

} // namespace kelvra
