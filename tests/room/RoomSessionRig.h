#pragma once

// A synthetic Live session for the room capture, with real parts: the stand-in script on a
// loopback port, a real processor fed in real time on a thread of its own with the stems that
// the stand-in's solo states and transport select, and (in ControllerRig) a real bridge client
// and capture controller wired the way the editor wires them.

#include "support/RoomStoreFixtures.h"
#include "HostPlayer.h"
#include "SessionSim.h"
#include "support/BridgeTestSupport.h"
#include "bridge/TcpBridgeClient.h"
#include "plugin/ScopeProcessor.h"
#include "room/model/RoomCaptureController.h"
#include "room/model/RoomSessionMessage.h"
#include "support/Signals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kelvra::test
{

static constexpr double kRigSampleRate = 48000.0;
static constexpr int kRigBlock = 480;                       // 10 ms
static constexpr int kRigLoopSamples = 4 * 48000;           // every stem loops over 4 s
static constexpr float kRigReferenceLufs = -16.0f;          // the loudest stem's capture level

/** One stem of the synthetic session: its Live track and its audio. */
struct Stem
{
    juce::int64 lomId = 0;
    int index = 0;
    juce::String name;
    int color = 0;
    float pan = 0.0f;
    float mixGainDb = 0.0f;            // relative to kRigReferenceLufs
    juce::AudioBuffer<float> audio;    // stereo, kRigLoopSamples long, scaled to its capture level

    float expectedLevel() const noexcept { return kRigReferenceLufs + mixGainDb; }
};

/** The mean momentary loudness power of a looping stereo signal, in LUFS, after libebur128:
    what a capture of any 3 s of it measures.
*/
inline double referenceCaptureLevel (const juce::AudioBuffer<float>& audio)
{
    auto* state = ebur128_init (2, (unsigned long) kRigSampleRate, EBUR128_MODE_M);
    const auto hop = (int) kRigSampleRate / 10;
    std::vector<float> interleaved ((size_t) hop * 2);
    double powerSum = 0.0;
    int count = 0;

    // Two passes over the loop: the first fills the 400 ms window, the second is measured.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int start = 0; start + hop <= audio.getNumSamples(); start += hop)
        {
            for (int i = 0; i < hop; ++i)
            {
                interleaved[(size_t) (2 * i)] = audio.getSample (0, start + i);
                interleaved[(size_t) (2 * i + 1)] = audio.getSample (1, start + i);
            }

            ebur128_add_frames_float (state, interleaved.data(), (size_t) hop);

            double momentary = 0.0;
            if (pass == 1 && ebur128_loudness_momentary (state, &momentary) == EBUR128_SUCCESS && std::isfinite (momentary))
            {
                powerSum += std::pow (10.0, momentary / 10.0);
                ++count;
            }
        }
    }

    ebur128_destroy (&state);
    return count > 0 ? 10.0 * std::log10 (powerSum / count) : -100.0;
}

/** Scales a stem so that its capture level is the one its mix gain asks for. */
inline void normalise (Stem& stem)
{
    const auto level = referenceCaptureLevel (stem.audio);
    stem.audio.applyGain ((float) std::pow (10.0, ((double) stem.expectedLevel() - level) / 20.0));
}

/** A kick, low and centred: a 120 -> 45 Hz sweep every 500 ms. */
inline Stem kickStem()
{
    Stem s { 101, 0, "KICK", 0xff3b30, 0.0f, 0.0f, juce::AudioBuffer<float> (2, kRigLoopSamples) };
    s.audio.clear();
    const auto period = (int) (0.5 * kRigSampleRate);

    for (int start = 0; start < kRigLoopSamples; start += period)
    {
        double phase = 0.0;
        for (int i = 0; i < (int) (0.3 * kRigSampleRate) && start + i < kRigLoopSamples; ++i)
        {
            const auto t = i / kRigSampleRate;
            const auto f = 45.0 + 75.0 * std::exp (-t / 0.04);
            phase += kTwoPi * f / kRigSampleRate;
            const auto x = (float) (std::sin (phase) * std::exp (-t / 0.09));
            s.audio.setSample (0, start + i, x);
            s.audio.setSample (1, start + i, x);
        }
    }

    normalise (s);
    return s;
}

/** A bass, centred: a 55 Hz tone with five harmonics falling off. */
inline Stem bassStem()
{
    Stem s { 102, 1, "BASS", 0xff9500, 0.0f, -3.0f, juce::AudioBuffer<float> (2, kRigLoopSamples) };

    for (int i = 0; i < kRigLoopSamples; ++i)
    {
        double x = 0.0;
        for (int k = 1; k <= 6; ++k)
            x += std::sin (kTwoPi * 55.0 * k * i / kRigSampleRate) / (k * k);
        s.audio.setSample (0, i, (float) x);
        s.audio.setSample (1, i, (float) x);
    }

    normalise (s);
    return s;
}

/** A wide pad: band-limited noise, independent on each channel. */
inline Stem padStem()
{
    Stem s { 103, 2, "PAD", 0x34c759, 0.0f, -6.0f, juce::AudioBuffer<float> (2, kRigLoopSamples) };

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto noise = whiteNoise (kRigLoopSamples, 7001u + (uint32_t) ch);
        juce::IIRFilter highPass, lowPass;
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (kRigSampleRate, 250.0));
        lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (kRigSampleRate, 2500.0));
        s.audio.copyFrom (ch, 0, noise.data(), kRigLoopSamples);
        highPass.processSamples (s.audio.getWritePointer (ch), kRigLoopSamples);
        lowPass.processSamples (s.audio.getWritePointer (ch), kRigLoopSamples);
    }

    normalise (s);
    return s;
}

/** Hi-hats panned hard left: high-passed noise bursts every 125 ms, on the left channel only. */
inline Stem hatStem()
{
    Stem s { 104, 3, "HATS", 0x5ac8fa, -1.0f, -9.0f, juce::AudioBuffer<float> (2, kRigLoopSamples) };
    s.audio.clear();
    const auto noise = whiteNoise (kRigLoopSamples, 9001u);
    const auto period = (int) (0.125 * kRigSampleRate);

    for (int i = 0; i < kRigLoopSamples; ++i)
        s.audio.setSample (0, i, noise[(size_t) i] * (float) std::exp (-(i % period) / (0.025 * kRigSampleRate)));

    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter highPass;
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (kRigSampleRate, 7000.0));
        highPass.processSamples (s.audio.getWritePointer (0), kRigLoopSamples);
    }

    normalise (s);
    return s;
}

/** The four stems, in track order (index 0 to 3). Built once per process. */
inline const std::vector<Stem>& rigStems()
{
    static const std::vector<Stem> stems = [] {
        std::vector<Stem> list;
        list.push_back (kickStem());
        list.push_back (bassStem());
        list.push_back (padStem());
        list.push_back (hatStem());
        return list;
    }();
    return stems;
}

inline SessionSim::Track simTrack (juce::int64 lomId, int index, const juce::String& name, int color = 0,
                                   float pan = 0.0f, bool solo = false, bool mute = false)
{
    SessionSim::Track t;
    t.lomId = lomId;
    t.index = index;
    t.name = name;
    t.color = color;
    t.pan = pan;
    t.solo = solo;
    t.mute = mute;
    return t;
}

/** The stems as the stand-in's tracks, optionally with an extra silent track at index 4. */
inline std::vector<SessionSim::Track> rigTracks (bool withSilentTrack = false)
{
    std::vector<SessionSim::Track> tracks;
    for (const auto& stem : rigStems())
        tracks.push_back (simTrack (stem.lomId, stem.index, stem.name, stem.color, stem.pan));
    if (withSilentTrack)
        tracks.push_back (simTrack (105, 4, "Audio 5", 0x8e8e93));
    return tracks;
}

//==============================================================================
/** Feeds a processor in real time, 10 ms blocks, with what Live would play: nothing while the
    transport is stopped, the soloed tracks' stems when any track is soloed, else the whole mix.
    Stems are selected by Live track index; the loops run on while the transport is stopped.
*/
class StemFeeder : public HostPlayer
{
public:
    explicit StemFeeder (KelvraAudioProcessor& p) : HostPlayer (p, kRigBlock, kRigSampleRate, _fill())
    {
        p.prepareToPlay (kRigSampleRate, kRigBlock);
    }

private:
    static Fill _fill()
    {
        return [position = int64_t (0)] (uint64_t mask, bool playing, juce::AudioBuffer<float>& block) mutable
        {
            if (playing)
            {
                for (const auto& stem : rigStems())
                {
                    const auto selected = mask == 0 || (stem.index < 64 && (mask >> stem.index) & 1u);
                    if (! selected)
                        continue;

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < kRigBlock; ++i)
                            block.addSample (ch, i, stem.audio.getSample (ch, (int) ((position + i) % kRigLoopSamples)));
                }
            }

            position += kRigBlock;
        };
    }
};

/** The stand-in serving the stems' session on a free loopback port, and the processor it feeds. */
struct SessionRig
{
    explicit SessionRig (std::vector<SessionSim::Track> tracks, bool transportPlaying = false)
    {
        sim.setTracks (std::move (tracks));
        sim.setTransportPlaying (transportPlaying);
        sim.onStateChanged = [this] (const std::vector<bool>& solo, bool playing) { feeder.setState (solo, playing); };
        feeder.setState (sim.getSoloStates(), sim.isTransportPlaying());
        feeder.start();
        sim.start (0);
    }

    ~SessionRig()
    {
        sim.stop();
        feeder.stop();
        sim.onStateChanged = nullptr;
    }

    int port() const { return sim.getPort(); }

    /** The "solo_states" of every "restore_solo_states" the stand-in received, in order. */
    std::vector<std::vector<bool>> soloCommands() const
    {
        std::vector<std::vector<bool>> result;
        for (const auto& c : sim.getCommands ("restore_solo_states"))
        {
            std::vector<bool> states;
            if (const auto* list = c.message.getProperty ("solo_states", {}).getArray())
                for (const auto& v : *list)
                    states.push_back ((bool) v);
            result.push_back (states);
        }
        return result;
    }

    /** The types of the commands received, "ping" left out. */
    std::vector<juce::String> commandTypes() const
    {
        std::vector<juce::String> types;
        for (const auto& c : sim.getCommands())
            if (c.type != "ping")
                types.push_back (c.type);
        return types;
    }

    SessionSim sim;
    KelvraAudioProcessor processor;
    StemFeeder feeder { processor };
};

/** The session rig with a bridge client and a capture controller wired as the editor wires them. */
struct ControllerRig : SessionRig
{
    explicit ControllerRig (std::vector<SessionSim::Track> tracks, bool transportPlaying = false,
                            bool requestSession = true)
        : SessionRig (std::move (tracks), transportPlaying)
    {
        auto flag = alive;

        bridge.onConnectionChanged = [this, flag, requestSession] (bool isConnected)
        {
            if (! *flag || ! isConnected)
                return;

            if (controller != nullptr)
                controller->linkUp();

            if (! requestSession)
                return;

            auto* command = new juce::DynamicObject();
            command->setProperty ("type", "get_session");
            bridge.sendCommand (juce::var (command));
        };

        bridge.onRoomState = [this, flag] (const juce::var& message)
        {
            if (*flag)
                processor.roomStore.applySession (tavrin::session::roomStateFromMessage (message));
        };

        bridge.onTransportPlay = [this, flag] (const juce::var&)
        {
            if (*flag && controller != nullptr)
                controller->transportPlaying = true;
        };

        bridge.onTransportStop = [this, flag] (const juce::var&)
        {
            if (*flag && controller != nullptr)
                controller->transportPlaying = false;
        };

        controller = std::make_unique<tavrin::RoomCaptureController> (bridge, processor, processor.roomStore,
                                                                       processor.owedSoloRestore);
        controller->transportPlaying = transportPlaying;
        bridge.connect ("127.0.0.1", port());
    }

    ~ControllerRig()
    {
        alive->store (false);

        if (controller != nullptr)
        {
            controller->abortCapture();
            bridge.disconnect (500);
            controller->bridgeStopped();
        }

        controller.reset();
        bridge.disconnect (500);
        bridge.onConnectionChanged = nullptr;
        bridge.onRoomState = nullptr;
        bridge.onTransportPlay = nullptr;
        bridge.onTransportStop = nullptr;
    }

    /** Waits until the store holds the stand-in's tracks. */
    bool waitForSession (size_t numTracks, int timeoutMs = 5000)
    {
        return pumpUntil ([&] { return processor.roomStore.tracks().size() == numTracks; }, timeoutMs);
    }

    /** Starts a capture and runs the message loop until it has ended. */
    bool measure (juce::int64 lomId, int timeoutMs = 15000)
    {
        controller->beginCapture (lomId);
        return controller->state != 0 && pumpUntil ([&] { return controller->state == 0; }, timeoutMs);
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    tavrin::TcpBridgeClient bridge;
    std::unique_ptr<tavrin::RoomCaptureController> controller;
};

/** The project keeps the stems' measurements: a fresh processor given the saved state, and a
    reopened set with new ids at the same names and positions, shows every one of them again. */
inline void expectMeasurementsSurviveReopening (KelvraAudioProcessor& processor, const std::vector<Stem>& stems)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    KelvraAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    pumpFor (50);

    std::vector<tavrin::RoomState::Track> renumbered;
    for (const auto& stem : stems)
        renumbered.push_back (liveTrack (stem.lomId + 9000, stem.index, stem.name, stem.color, stem.pan));
    reopened.roomStore.applySession (session (renumbered));

    for (const auto& stem : stems)
    {
        const auto* before = findTrack (processor.roomStore, stem.lomId);
        const auto* after = findTrack (reopened.roomStore, stem.lomId + 9000);
        ASSERT_TRUE (before != nullptr && before->measured) << stem.name;
        ASSERT_TRUE (after != nullptr && after->measured) << stem.name;
        EXPECT_EQ (after->measurement, before->measurement) << stem.name;
        EXPECT_EQ (after->at, before->at) << stem.name;
    }
}

} // namespace kelvra::test
