#pragma once

#include "SessionSim.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace kelvra::demo
{

/** The demo's synthetic session: six stems of a short house track at 120 BPM, 48 kHz, made
    here from oscillators, noise and filters (no sample files).

    Each stem is synthesised once as its eight-bar drop pattern, with its mix gain, pan and
    width applied, as the DAW would play its track into the master bus. The arrangement plays
    the patterns in sections: intro, build, drop, break, drop. The session's loop brace sits on
    the drop, where every stem plays, and is what the DAW plays while a track is measured.

    The mix is set so that every view has something to show: a mono low end (kick, bass), a wide
    pad, hats to the right, and one deliberate masking pair, the lead synth and the vocal, at the
    same level in the same octaves, both in the centre.
*/
class DemoSession
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kTempoBpm = 120.0;
    static constexpr int kBeatSamples = 24000;                 // 500 ms
    static constexpr int kBarSamples = 4 * kBeatSamples;       // 2 s
    static constexpr int kPatternBars = 8;
    static constexpr int kPatternSamples = kPatternBars * kBarSamples;   // 16 s, the loop brace
    static constexpr int kFinalHitSamples = 14400;             // the arrangement ends on the off-beat after the last downbeat

    enum StemId { kick, bass, pad, lead, hats, vocal, numStems };

    struct Section
    {
        const char* name;
        int bars;
        std::array<bool, numStems> plays;   // by StemId
    };

    struct Stem
    {
        SessionSim::Track track;          // as the stand-in serves it
        juce::String part;                // what it plays, for the report
        float levelLufs = 0.0f;           // what a capture of the soloed track measures
        float width = 0.0f;               // 0 mono .. 1 unrelated channels
        juce::AudioBuffer<float> pattern; // stereo, kPatternSamples, gain, pan and width applied
    };

    DemoSession();

    const std::vector<Stem>& getStems() const noexcept { return stems; }
    static const std::vector<Section>& arrangement();

    /** The tracks for the stand-in script, in Live's order. */
    std::vector<SessionSim::Track> tracks() const;

    /** The deliberate masking pair, by lomId. */
    static constexpr juce::int64 kMaskingA = 2004;   // LEAD
    static constexpr juce::int64 kMaskingB = 2006;   // VOX

    /** The whole arrangement, every stem, as the master bus hears it. */
    juce::AudioBuffer<float> renderArrangement() const;
    int arrangementSamples() const;

    /** Adds the loop brace's audio at `position` (samples into the pattern, wrapping) for the
        stems whose bit is set in `stemMask` (bit i = StemId i) into the first two channels of
        out, from `startSample` for `numSamples`. */
    void addPattern (uint32_t stemMask, int64_t position, juce::AudioBuffer<float>& out, int startSample, int numSamples) const;

private:
    std::vector<Stem> stems;
};

} // namespace kelvra::demo
