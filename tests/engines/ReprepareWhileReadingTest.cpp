// Every engine with a display queue, prepared again on a host thread while a view reads it on
// another: a read never returns a torn record or one analysed before the last prepare it knows
// of, and the engine's records keep coming after every prepare.

#include "engines/FftVisualizer.h"
#include "engines/LissajousCapture.h"
#include "engines/MidSideProcessor.h"
#include "engines/StereoAnalyzer.h"
#include "engines/WaveformCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kTorn = -1;
constexpr int kKinds = 3; // a run's records tell it from the run before and the run after

/** One engine with what the host does to it and how a view's record shows which run made it. */
struct Probe
{
    virtual ~Probe() = default;
    virtual void prepare() = 0;
    virtual void feed (int kind) = 0;  // one block of the signal of this kind
    virtual bool read (int& kind) = 0; // the newest record's kind, kTorn when it is inconsistent
};

/** A constant amplitude per kind: every sample of a record must have it. */
float amplitudeOf (int kind) { return kind == 0 ? 0.1f : (kind == 1 ? 0.3f : 0.9f); }

int kindOfAmplitude (float a)
{
    for (int k = 0; k < kKinds; ++k)
        if (a == amplitudeOf (k))
            return k;
    return kTorn;
}

int kindOfSamples (const float* samples, int n)
{
    for (int i = 1; i < n; ++i)
        if (samples[i] != samples[0])
            return kTorn;
    return kindOfAmplitude (samples[0]);
}

struct LissajousProbe : Probe
{
    static constexpr int kBlock = tavrin::LissajousCapture::kFrameLength;

    void prepare() override { engine.prepare(); }

    void feed (int kind) override
    {
        std::vector<float> left ((size_t) kBlock, amplitudeOf (kind)), right ((size_t) kBlock, -amplitudeOf (kind));
        engine.process (left.data(), right.data(), kBlock);
    }

    bool read (int& kind) override
    {
        if (! engine.readLatest (frame))
            return false;

        kind = kindOfSamples (frame.left, kBlock);
        for (int i = 0; i < kBlock; ++i)
            if (frame.right[i] != -frame.left[i])
                kind = kTorn;
        return true;
    }

    tavrin::LissajousCapture engine;
    tavrin::LissajousFrame frame;
};

struct WaveformProbe : Probe
{
    static constexpr int kBlock = tavrin::WaveformCapture::kFrameLength;

    WaveformProbe() { engine.triggerEnabled = false; } // free-running: one window per 2048 samples

    void prepare() override { engine.prepare (kRate); }

    void feed (int kind) override
    {
        std::vector<float> left ((size_t) kBlock, amplitudeOf (kind));
        engine.process (left.data(), nullptr, kBlock);
    }

    bool read (int& kind) override
    {
        if (! engine.readLatest (frame))
            return false;

        kind = kindOfSamples (frame.left, kBlock);
        return true;
    }

    tavrin::WaveformCapture engine;
    tavrin::WaveformFrame frame;
};

/** Noise the same on every call, so runs differ only by how the right channel follows it. */
std::vector<float> noise (int n, uint32_t seed)
{
    std::vector<float> samples ((size_t) n);
    for (auto& s : samples)
    {
        seed = seed * 1664525u + 1013904223u;
        s = (float) ((double) (seed >> 8) / (double) (1u << 24) - 0.5);
    }
    return samples;
}

/** Correlation +1, -1 and about 0, kind by kind. */
struct StereoProbe : Probe
{
    static constexpr int kBlock = tavrin::StereoAnalyzer::kWindow;

    void prepare() override { engine.prepare(); }

    void feed (int kind) override
    {
        auto left = noise (kBlock, 1);
        auto right = kind == 2 ? noise (kBlock, 2) : left;
        if (kind == 1)
            for (auto& s : right)
                s = -s;
        engine.process (left.data(), right.data(), kBlock);
    }

    bool read (int& kind) override
    {
        tavrin::StereoSnapshot snapshot;
        if (! engine.readLatest (snapshot))
            return false;

        const auto c = snapshot.correlation;
        kind = c > 0.9f ? 0 : (c < -0.9f ? 1 : (std::abs (c) < 0.2f ? 2 : kTorn));
        return true;
    }

    tavrin::StereoAnalyzer engine;
};

/** A constant signal of the kind's amplitude: the peak estimate tells the kind. */
struct MidSideProbe : Probe
{
    static constexpr int kBlock = tavrin::MidSideProcessor::kWindow;

    void prepare() override { engine.prepare (kRate); }

    void feed (int kind) override
    {
        std::vector<float> samples ((size_t) kBlock, amplitudeOf (kind));
        engine.process (samples.data(), samples.data(), kBlock);
    }

    bool read (int& kind) override
    {
        tavrin::MidSideData data;
        if (! engine.readLatest (data))
            return false;

        kind = kTorn;
        for (int k = 0; k < kKinds; ++k)
            if (std::abs (data.truePeakDb - 20.0f * std::log10 (amplitudeOf (k))) < 3.0f)
                kind = k;
        return true;
    }

    tavrin::MidSideProcessor engine;
};

/** A tone per kind, far apart: the loudest point of a spectrum tells the kind. */
struct SpectrumProbe : Probe
{
    static constexpr int kBlock = 1024; // one hop at the order a prepare starts with
    static constexpr double kToneHz[kKinds] = { 200.0, 2000.0, 12000.0 };

    void prepare() override { engine.prepare (kRate); }

    void feed (int kind) override
    {
        const auto step = juce::MathConstants<double>::twoPi * kToneHz[kind] / kRate;
        std::vector<float> samples ((size_t) kBlock);

        for (int i = 0; i < kBlock; ++i, ++position)
            samples[(size_t) i] = 0.5f * (float) std::sin (step * (double) position);

        engine.process (samples.data(), kBlock);
    }

    bool read (int& kind) override
    {
        if (! engine.readLatest (frame))
            return false;

        int loudest = 0;
        for (int j = 1; j < frame.count; ++j)
            if (frame.rawLevels[j] > frame.rawLevels[loudest])
                loudest = j;

        const auto hz = tavrin::FftVisualizer::pointFrequency (loudest, kRate);
        kind = kTorn;
        for (int k = 0; k < kKinds; ++k)
            if (std::abs (std::log2 (hz / kToneHz[k])) < 0.5)
                kind = k;
        return true;
    }

    tavrin::FftVisualizer engine;
    tavrin::FftFrame frame;
    int64_t position = 0;
};

struct ReprepareCase
{
    const char* label;
    std::function<std::unique_ptr<Probe>()> make;
    int runs;
};

class ReprepareWhileReading : public ::testing::TestWithParam<ReprepareCase>
{
};

// The host thread prepares run r, then feeds it until the view has shown a record of run r, then
// prepares run r + 1 at once, while the view may still be reading. Having seen that run r was
// prepared, the view may show run r or r + 1, never r - 1.
TEST_P (ReprepareWhileReading, TheViewNeverSeesATornOrStaleRecordAndRecordsKeepComing)
{
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRunLimit = std::chrono::seconds (5);

    const auto& c = GetParam();
    auto probe = c.make();
    probe->prepare();

    std::atomic<int> prepared { 0 }, shown { 0 };
    std::atomic<bool> stalled { false }, done { false };

    std::thread host (
        [&]
        {
            for (int run = 1; run <= c.runs && ! stalled.load(); ++run)
            {
                probe->prepare();
                prepared.store (run, std::memory_order_release);
                const auto deadline = Clock::now() + kRunLimit;

                while (shown.load (std::memory_order_acquire) < run)
                {
                    if (Clock::now() > deadline)
                    {
                        stalled = true;
                        break;
                    }

                    probe->feed (run % kKinds);
                    std::this_thread::yield();
                }
            }

            done = true;
        });

    int torn = 0, stale = 0, reads = 0, firstStaleRun = 0;

    while (! done.load())
    {
        const auto run = prepared.load (std::memory_order_acquire);
        int kind = 0;

        if (! probe->read (kind))
        {
            std::this_thread::yield();
            continue;
        }

        ++reads;

        if (kind == kTorn)
            ++torn;
        else if (run > 0 && kind == (run + kKinds - 1) % kKinds && ++stale == 1)
            firstStaleRun = run;
        else if (kind == run % kKinds)
            shown.store (run, std::memory_order_release);
    }

    host.join();

    EXPECT_FALSE (stalled.load()) << c.label << ": no record of run " << shown.load() + 1 << " reached the view";
    EXPECT_EQ (torn, 0) << c.label << " (" << reads << " reads)";
    EXPECT_EQ (stale, 0) << c.label << ": the first after run " << firstStaleRun << " was prepared (" << reads
                         << " reads)";
    EXPECT_EQ (shown.load(), c.runs) << c.label;
}

template<typename P>
std::function<std::unique_ptr<Probe>()> maker()
{
    return [] { return std::unique_ptr<Probe> (new P()); };
}

INSTANTIATE_TEST_SUITE_P (Engines, ReprepareWhileReading,
                          ::testing::Values (ReprepareCase { "LissajousCapture", maker<LissajousProbe>(), 20000 },
                                             ReprepareCase { "WaveformCapture", maker<WaveformProbe>(), 10000 },
                                             ReprepareCase { "StereoAnalyzer", maker<StereoProbe>(), 5000 },
                                             ReprepareCase { "MidSideProcessor", maker<MidSideProbe>(), 5000 },
                                             ReprepareCase { "FftVisualizer", maker<SpectrumProbe>(), 1500 }),
                          [] (const ::testing::TestParamInfo<ReprepareCase>& param)
                          { return std::string (param.param.label); });

} // namespace
