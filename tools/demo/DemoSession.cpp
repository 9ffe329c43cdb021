#include "DemoSession.h"

#include "engines/LUFSMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace kelvra::demo
{

namespace
{
constexpr double kRate = DemoSession::kSampleRate;
constexpr int kN = DemoSession::kPatternSamples;
constexpr int kBeat = DemoSession::kBeatSamples;
constexpr int kSixteenth = kBeat / 4;
constexpr int kSectionFade = 240;   // 5 ms ramps where a stem enters or leaves

/** The chords of the pattern, two bars each: Am, F, C, G (Hz). */
constexpr double kChords[4][3] = {
    { 220.00, 261.63, 329.63 },
    { 174.61, 220.00, 261.63 },
    { 196.00, 261.63, 329.63 },
    { 196.00, 246.94, 293.66 },
};
constexpr double kBassRoots[4] = { 55.00, 43.65, 65.41, 49.00 };

int chordAt (int sample) { return (sample / (2 * DemoSession::kBarSamples)) % 4; }

using Mono = std::vector<float>;

void lowPass (Mono& x, double hz, double q = 0.7071)
{
    juce::IIRFilter f;
    f.setCoefficients (juce::IIRCoefficients::makeLowPass (kRate, hz, q));
    f.processSamples (x.data(), (int) x.size());
}

void highPass (Mono& x, double hz, double q = 0.7071)
{
    juce::IIRFilter f;
    f.setCoefficients (juce::IIRCoefficients::makeHighPass (kRate, hz, q));
    f.processSamples (x.data(), (int) x.size());
}

Mono bandPass (const Mono& x, double hz, double q)
{
    auto y = x;
    juce::IIRFilter f;
    f.setCoefficients (juce::IIRCoefficients::makeBandPass (kRate, hz, q));
    f.processSamples (y.data(), (int) y.size());
    return y;
}

/** A band-limited sawtooth step: the sum of the harmonics below maxHz, 1/k each. */
double saw (double phase, double hz, double maxHz)
{
    double x = 0.0;
    for (int k = 1; k * hz < maxHz; ++k)
        x += std::sin (phase * k) / k;
    return x;
}

/** A band-limited square: odd harmonics below maxHz. */
double square (double phase, double hz, double maxHz)
{
    double x = 0.0;
    for (int k = 1; k * hz < maxHz; k += 2)
        x += std::sin (phase * k) / k;
    return x;
}

//==============================================================================
/** Four on the floor: a sine swept from 166 Hz down to 46 Hz, 450 ms long. */
Mono kickPattern()
{
    Mono x ((size_t) kN, 0.0f);
    for (int start = 0; start < kN; start += kBeat)
    {
        double phase = 0.0;
        for (int i = 0; i < (int) (0.45 * kRate) && start + i < kN; ++i)
        {
            const auto t = i / kRate;
            phase += juce::MathConstants<double>::twoPi * (46.0 + 120.0 * std::exp (-t / 0.03)) / kRate;
            const auto attack = std::min (1.0, t / 0.002);
            x[(size_t) (start + i)] = (float) (0.9 * attack * std::exp (-t / 0.16) * std::sin (phase));
        }
    }
    return x;
}

/** An off-beat bass on the chord roots, a saw low-passed at 700 Hz. */
Mono bassPattern()
{
    Mono x ((size_t) kN, 0.0f);
    const auto noteLength = (int) (0.2 * kRate);

    for (int beat = 0; beat * kBeat < kN; ++beat)
    {
        const auto start = beat * kBeat + kBeat / 2;
        const auto root = kBassRoots[chordAt (start)] * (beat % 4 == 3 ? 2.0 : 1.0);   // octave up before the bar
        double phase = 0.0;

        for (int i = 0; i < noteLength && start + i < kN; ++i)
        {
            const auto t = i / kRate;
            phase += juce::MathConstants<double>::twoPi * root / kRate;
            const auto env = std::min (1.0, t / 0.004) * (0.7 + 0.3 * std::exp (-t / 0.05)) * std::min (1.0, (noteLength - i) / (0.03 * kRate));
            x[(size_t) (start + i)] = (float) (0.5 * env * saw (phase, root, 1200.0));
        }
    }

    lowPass (x, 700.0);
    return x;
}

/** A wide pad: each chord note as two detuned saws per side, with other detunings and phases
    on the right than on the left, low-passed at 800 Hz. */
std::pair<Mono, Mono> padPattern()
{
    Mono left ((size_t) kN, 0.0f), right ((size_t) kN, 0.0f);
    const double detuneL[2] = { -7.0, 5.0 }, detuneR[2] = { 7.0, -5.0 };
    std::mt19937 rng (5u);
    std::uniform_real_distribution<double> angle (0.0, juce::MathConstants<double>::twoPi);

    for (int chord = 0; chord < 4; ++chord)
    {
        const auto start = chord * 2 * DemoSession::kBarSamples;
        const auto length = 2 * DemoSession::kBarSamples;

        for (const auto note : kChords[chord])
        {
            for (int v = 0; v < 2; ++v)
            {
                const auto fL = note * std::pow (2.0, detuneL[v] / 1200.0);
                const auto fR = note * std::pow (2.0, detuneR[v] / 1200.0);
                const auto pL = angle (rng), pR = angle (rng);

                for (int i = 0; i < length; ++i)
                {
                    const auto t = i / kRate;
                    // Slow swell in, short release into the next chord.
                    const auto env = std::min (1.0, t / 0.25) * std::min (1.0, (length - i) / (0.08 * kRate));
                    left[(size_t) (start + i)] += (float) (0.08 * env * saw (juce::MathConstants<double>::twoPi * fL * t + pL, fL, 1600.0));
                    right[(size_t) (start + i)] += (float) (0.08 * env * saw (juce::MathConstants<double>::twoPi * fR * t + pR, fR, 1600.0));
                }
            }
        }
    }

    lowPass (left, 800.0);
    lowPass (right, 800.0);
    return { left, right };
}

/** A sixteenth-note arpeggio an octave above the chords, two octaves for the last beat of each
    bar, a square low-passed at 4 kHz, with a ping-pong echo. */
std::pair<Mono, Mono> leadPattern()
{
    Mono x ((size_t) kN, 0.0f);
    const int order[8] = { 0, 1, 2, 1, 2, 0, 2, 1 };

    for (int step = 0; step * kSixteenth < kN; ++step)
    {
        const auto start = step * kSixteenth;
        const auto& chord = kChords[chordAt (start)];
        const auto hz = chord[order[step % 8]] * (step % 16 >= 12 ? 4.0 : 2.0);   // up an octave at the end of each bar
        const auto length = kSixteenth;
        double phase = 0.0;

        for (int i = 0; i < length && start + i < kN; ++i)
        {
            const auto t = i / kRate;
            phase += juce::MathConstants<double>::twoPi * hz / kRate;
            const auto env = std::min (1.0, t / 0.003) * std::exp (-t / 0.09) * std::min (1.0, (length - i) / (0.005 * kRate));
            x[(size_t) (start + i)] = (float) (0.35 * env * square (phase, hz, 8000.0));
        }
    }

    lowPass (x, 4000.0);

    // A ping-pong echo: the dry line in the middle, a dotted-eighth echo on the right and the
    // next one on the left.
    constexpr int kEcho = 3 * kSixteenth;
    Mono left ((size_t) kN), right ((size_t) kN);
    for (int i = 0; i < kN; ++i)
    {
        const auto dry = x[(size_t) i];
        const auto first = x[(size_t) ((i - kEcho + kN) % kN)];
        const auto second = x[(size_t) ((i - 2 * kEcho + 2 * kN) % kN)];
        left[(size_t) i] = 0.8f * dry + 0.4f * second;
        right[(size_t) i] = 0.8f * dry + 0.6f * first;
    }
    return { left, right };
}

/** Closed hats on every off sixteenth and an open hat on the off-beats: noise high-passed
    twice at 7 kHz, partly different on each side. */
std::pair<Mono, Mono> hatsPattern()
{
    std::mt19937 rng (11u);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Mono left ((size_t) kN, 0.0f), right ((size_t) kN, 0.0f);

    for (int step = 0; step * kSixteenth < kN; ++step)
    {
        if (step % 4 == 0)
            continue;

        const auto open = step % 4 == 2;
        const auto decay = open ? 0.11 : 0.025;
        const auto accent = open ? 0.8 : 0.5;
        const auto start = step * kSixteenth;

        for (int i = 0; i < kSixteenth && start + i < kN; ++i)
        {
            const auto env = (float) (accent * std::exp (-(i / kRate) / decay));
            const auto common = noise (rng);
            left[(size_t) (start + i)] = env * (0.4f * common + 0.6f * noise (rng));
            right[(size_t) (start + i)] = env * (0.4f * common + 0.6f * noise (rng));
        }
    }

    for (auto* x : { &left, &right })
        for (int pass = 0; pass < 2; ++pass)
            highPass (*x, 7000.0);

    return { left, right };
}

/** A vocal-like line: a glottal pulse train with vibrato and breath noise through the three
    formants of the sung vowel, in syllables with rests. */
Mono vocalPattern()
{
    struct Vowel { double f1, f2, f3; };
    const Vowel vowels[] = { { 730, 1090, 2440 }, { 530, 1840, 2480 }, { 570, 840, 2410 }, { 300, 870, 2240 }, { 270, 2290, 3010 } };

    // Syllables: start in sixteenths, length in sixteenths, pitch (Hz) and vowel, over 2 bars.
    struct Syllable { int at, length; double hz; int vowel; };
    const Syllable phrase[] = {
        { 0, 3, 329.63, 0 }, { 4, 2, 293.66, 1 }, { 6, 4, 261.63, 2 }, { 12, 3, 220.00, 0 },
        { 16, 2, 261.63, 3 }, { 18, 2, 293.66, 1 }, { 20, 6, 329.63, 0 }, { 28, 3, 293.66, 4 },
    };

    std::mt19937 rng (23u);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Mono sum ((size_t) kN, 0.0f);

    for (int vowelIndex = 0; vowelIndex < 5; ++vowelIndex)
    {
        // The source for this vowel's syllables only, then its formants.
        Mono source ((size_t) kN, 0.0f);
        auto any = false;

        for (int repeat = 0; repeat * 32 * kSixteenth < kN; ++repeat)
        {
            for (const auto& s : phrase)
            {
                if (s.vowel != vowelIndex)
                    continue;

                any = true;
                const auto start = repeat * 32 * kSixteenth + s.at * kSixteenth;
                const auto length = s.length * kSixteenth;
                double phase = 0.0;

                for (int i = 0; i < length && start + i < kN; ++i)
                {
                    const auto t = i / kRate;
                    const auto hz = s.hz * (1.0 + 0.012 * std::sin (juce::MathConstants<double>::twoPi * 5.5 * t) * std::min (1.0, t / 0.2));
                    phase += juce::MathConstants<double>::twoPi * hz / kRate;
                    const auto env = std::min (1.0, t / 0.02) * std::min (1.0, (length - i) / (0.06 * kRate));
                    const auto voiced = saw (phase, hz, 4500.0);
                    source[(size_t) (start + i)] = (float) (env * (0.6 * voiced + 0.25 * noise (rng)));
                }
            }
        }

        if (! any)
            continue;

        const auto& v = vowels[vowelIndex];
        const auto f1 = bandPass (source, v.f1, 6.0);
        const auto f2 = bandPass (source, v.f2, 8.0);
        const auto f3 = bandPass (source, v.f3, 10.0);

        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += f1[i] + 0.6f * f2[i] + 0.3f * f3[i];
    }

    return sum;
}

/** The mean momentary loudness of a looping stereo pattern, as a capture measures it. */
double captureLevel (const juce::AudioBuffer<float>& audio)
{
    tavrin::LUFSMeter meter;
    meter.prepare (kRate, 2);
    meter.tapEnabled = true;
    double power = 0.0;
    int count = 0;

    for (int pass = 0; pass < 2; ++pass)
    {
        for (int start = 0; start < audio.getNumSamples(); start += 480)
        {
            const auto n = std::min (480, audio.getNumSamples() - start);
            const float* channels[] = { audio.getReadPointer (0, start), audio.getReadPointer (1, start) };
            meter.process (channels, 2, n);

            float value = 0.0f;
            while (meter.tapFifo.popOne (value))
            {
                if (pass == 1 && value > -100.0f)
                {
                    power += std::pow (10.0, value / 10.0);
                    ++count;
                }
            }
        }
    }

    return count > 0 ? 10.0 * std::log10 (power / count) : -100.0;
}

/** A stem's stereo pattern at its capture level, with its balance (Live's pan on a stereo
    track: the far side turned down). */
juce::AudioBuffer<float> place (const Mono& left, const Mono& right, float pan, float levelLufs)
{
    juce::AudioBuffer<float> audio (2, kN);
    audio.copyFrom (0, 0, left.data(), kN, juce::jmin (1.0f, 1.0f - pan));
    audio.copyFrom (1, 0, right.data(), kN, juce::jmin (1.0f, 1.0f + pan));
    audio.applyGain ((float) std::pow (10.0, (levelLufs - captureLevel (audio)) / 20.0));
    return audio;
}

DemoSession::Stem makeStem (juce::int64 lomId, int index, const char* name, int colour, float pan, const char* part,
                            float levelLufs, float width, const Mono& left, const Mono& right)
{
    DemoSession::Stem stem;
    stem.track.lomId = lomId;
    stem.track.index = index;
    stem.track.name = name;
    stem.track.color = colour;
    stem.track.pan = pan;
    stem.track.outputMeterLevel = juce::jlimit (0.0f, 1.0f, (levelLufs + 40.0f) / 40.0f);
    stem.part = part;
    stem.levelLufs = levelLufs;
    stem.width = width;
    stem.pattern = place (left, right, pan, levelLufs);
    return stem;
}
} // namespace

//==============================================================================
DemoSession::DemoSession()
{
    const auto kickMono = kickPattern();
    const auto bassMono = bassPattern();
    const auto [padL, padR] = padPattern();
    const auto [leadL, leadR] = leadPattern();
    const auto [hatsL, hatsR] = hatsPattern();
    const auto vocalMono = vocalPattern();

    // Capture levels (LUFS): the kick leads, the bass sits 8 LU under it; the lead and the vocal
    // share a level, their octaves and the centre: the masking pair; the pad is a quiet wide bed,
    // leaning right, under them; hats to the right.
    stems.push_back (makeStem (2001, 0, "KICK", 0xff3b30, 0.0f, "four on the floor, 166 Hz swept to 46 Hz", -16.0f, 0.0f, kickMono, kickMono));
    stems.push_back (makeStem (2002, 1, "BASS", 0xff9500, 0.0f, "off-beat saw bass on the chord roots, low-passed at 700 Hz", -24.0f, 0.0f, bassMono, bassMono));
    stems.push_back (makeStem (2003, 2, "PAD", 0x34c759, 0.35f, "Am F C G, detuned saws, different on each side", -30.0f, 0.9f, padL, padR));
    stems.push_back (makeStem (kMaskingA, 3, "LEAD", 0x5856d6, 0.0f, "sixteenth arpeggio an octave up, square at 4 kHz, ping-pong echo", -21.0f, 0.3f, leadL, leadR));
    stems.push_back (makeStem (2005, 4, "HATS", 0x5ac8fa, 0.45f, "closed and open hats, noise above 7 kHz", -24.0f, 0.6f, hatsL, hatsR));
    stems.push_back (makeStem (kMaskingB, 5, "VOX", 0xff2d55, 0.0f, "sung syllables: pulse and breath through vowel formants", -21.0f, 0.0f, vocalMono, vocalMono));
}

const std::vector<DemoSession::Section>& DemoSession::arrangement()
{
    //                                      kick   bass   pad    lead   hats   vocal
    static const std::vector<Section> sections {
        { "intro", 4, { true, false, true, false, true, false } },
        { "build", 4, { true, true, true, true, true, false } },
        { "drop", 8, { true, true, true, true, true, true } },
        { "break", 4, { false, false, true, false, false, true } },
        { "drop", 8, { true, true, true, true, true, true } },
    };
    return sections;
}

std::vector<SessionSim::Track> DemoSession::tracks() const
{
    std::vector<SessionSim::Track> list;
    for (const auto& s : stems)
        list.push_back (s.track);
    return list;
}

int DemoSession::arrangementSamples() const
{
    int bars = 0;
    for (const auto& s : arrangement())
        bars += s.bars;
    return bars * kBarSamples + kFinalHitSamples;
}

juce::AudioBuffer<float> DemoSession::renderArrangement() const
{
    juce::AudioBuffer<float> out (2, arrangementSamples());
    out.clear();
    const auto& sections = arrangement();

    for (size_t id = 0; id < stems.size(); ++id)
    {
        int start = 0;
        for (size_t s = 0; s < sections.size(); ++s)
        {
            // The last section rings on past the next downbeat, to its off-beat: the track ends full.
            const auto length = sections[s].bars * kBarSamples + (s + 1 == sections.size() ? kFinalHitSamples : 0);

            if (sections[s].plays[id])
            {
                addPattern (1u << id, start, out, start, length);

                // Short ramps where the stem enters and leaves, so no section starts with a click.
                const auto enters = s == 0 || ! sections[s - 1].plays[id];
                const auto leaves = s + 1 == sections.size() || ! sections[s + 1].plays[id];
                for (int ch = 0; ch < 2; ++ch)
                {
                    auto* x = out.getWritePointer (ch);
                    const auto* p = stems[id].pattern.getReadPointer (ch);
                    for (int i = 0; i < kSectionFade; ++i)
                    {
                        const auto fade = 1.0f - (float) i / kSectionFade;
                        if (enters && s > 0)
                            x[start + i] -= fade * p[(start + i) % kN];
                        if (leaves && s + 1 < sections.size())
                            x[start + length - 1 - i] -= fade * p[(start + length - 1 - i) % kN];
                    }
                }
            }

            start += length;
        }
    }

    return out;
}

void DemoSession::addPattern (uint32_t stemMask, int64_t position, juce::AudioBuffer<float>& out, int startSample, int numSamples) const
{
    for (size_t id = 0; id < stems.size(); ++id)
    {
        if ((stemMask & (1u << id)) == 0)
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* p = stems[id].pattern.getReadPointer (ch);
            auto* x = out.getWritePointer (ch, startSample);
            auto at = (int) (position % kN);

            for (int i = 0; i < numSamples; ++i)
            {
                x[i] += p[at];
                if (++at == kN)
                    at = 0;
            }
        }
    }
}

} // namespace kelvra::demo
