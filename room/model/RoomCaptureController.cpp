#include "room/model/RoomCaptureController.h"

#include "bridge/TcpBridgeClient.h"
#include "engines/LUFSMeter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace tavrin
{

//==============================================================================
RoomCaptureController::RoomCaptureController (TcpBridgeClient& bridgeToUse, CaptureTaps& tapsToUse,
                                              RoomTrackStore& storeToUse, OwedSoloRestore& owedToUse)
    : bridge (bridgeToUse), taps (tapsToUse), store (storeToUse), owed (owedToUse)
{
    // A restore owed by a capture of an earlier window: idle ticks watch the session settle it.
    if (owed.isOwed())
        startTimer (kTickMs);
}

RoomCaptureController::~RoomCaptureController()
{
    // A capture must not outlive its controller with the user's tracks soloed and the taps on.
    abortCapture();
    stopTimer();
}

int64_t RoomCaptureController::monotonicMs() noexcept
{
    using namespace std::chrono;
    return (int64_t) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
void RoomCaptureController::beginCapture (int64_t lomId)
{
    if (state != kIdle)
        return;

    const auto& tracks = store.tracks();

    const auto target = std::find_if (tracks.begin(), tracks.end(), [lomId] (const RoomTrackState& t) { return t.lomId == lomId; });

    if (target == tracks.end())
        return;

    // The solo array covers the indexes 0 .. kMaxTrackIndex that the session uses; an index
    // outside that range, from a confused or hostile peer, sizes nothing.
    auto usable = [] (int32_t index) { return index >= 0 && index <= kMaxTrackIndex; };

    int size = 0;
    for (const auto& t : tracks)
        if (usable (t.index))
            size = std::max (size, (int) t.index + 1);

    savedSolo.clearQuick();
    savedSolo.insertMultiple (0, false, size);

    int position = -1;

    for (const auto& t : tracks)
    {
        if (usable (t.index))
            savedSolo.set ((int) t.index, t.solo);

        if (t.lomId == lomId)
            position = usable (t.index) ? (int) t.index : -1;
    }

    if (position < 0)
        return;

    // The session may still show the last capture's solo (its "room_state" after the restore is
    // on the way, or the restore never reached the script): the states it owes are the user's.
    owed.observe (store, monotonicMs());

    if (owed.isOwed() && owed.storeShowsCapture (store))
        savedSolo = owed.statesFor (store);

    targetLomId = lomId;
    captureSampleRate = taps.getSpectrumSampleRate();
    _resetAccumulators();

    _setTapsEnabled (true);
    _drainTaps();
    state = kStarting;
    phaseStartMs = monotonicMs();

    // The script solos the target and unsolos every other track.
    captureSolo.clearQuick();
    captureSolo.insertMultiple (0, false, savedSolo.size());
    captureSolo.set (position, true);

    bridge.sendCommand (session::makeRestoreSoloStates (captureSolo));

    if (! transportPlaying)
        bridge.sendCommand (session::makeTransportPlay());

    state = kWaitingForSignal;
    phaseStartMs = monotonicMs();

    if (! isTimerRunning())
        startTimer (kTickMs);
}

void RoomCaptureController::abortCapture()
{
    if (state == kIdle)
        return;

    // The timer runs on: idle ticks watch for the session to show the restore, then stop it.
    _abort();
}

void RoomCaptureController::linkUp()
{
    if (state != kIdle)
        return;

    owed.observe (store, monotonicMs());

    if (owed.getStage() != OwedSoloRestore::Stage::unsent)
        return;

    if (bridge.sendCommand (session::makeRestoreSoloStates (owed.statesFor (store))).isNotEmpty())
        owed.markSent (monotonicMs(), store.getNumSessionUpdates());

    if (! isTimerRunning())
        startTimer (kTickMs);
}

void RoomCaptureController::bridgeStopped()
{
    if (owed.getStage() == OwedSoloRestore::Stage::sent && bridge.getNumQueuedCommands() > 0)
        owed.markUnsent();
}

//==============================================================================
void RoomCaptureController::timerCallback()
{
    const auto now = monotonicMs();

    if (state == kIdle)
    {
        // Idle ticks only watch for the session to settle what the last capture owes it.
        owed.observe (store, now);

        if (! owed.isOwed())
            stopTimer();

        return;
    }

    // A stalled phase, or a host that prepared the plug-in at another rate (the spectrum frames
    // would mix two frequency scales), ends the capture without a measurement.
    if (state != kRestoring && (now - phaseStartMs > kPhaseLimitMs || _sampleRateChanged()))
    {
        _abort();
        return;
    }

    switch (state)
    {
        case kRestoring:
            state = kIdle;
            break;

        case kWaitingForSignal:
        {
            bool signal = false;
            float reading = 0.0f;

            while (taps.popMomentaryLoudness (reading))
                signal = signal || reading > kSignalLufs;

            const auto elapsed = now - phaseStartMs;

            if ((signal && elapsed > kMinSignalWaitMs) || elapsed >= kNoSignalMs)
            {
                _drainTaps();
                state = kCapturing;
                phaseStartMs = now;
                captureEndMs = now + kCaptureMs;
            }
            break;
        }

        case kCapturing:
            _accumulate();

            // A record taken above that was analysed at a new rate makes the new rate visible
            // here: the rate is stored before the engine runs again.
            if (_sampleRateChanged())
                _abort();
            else if (now >= captureEndMs)
                _finish();
            break;

        default:
            break;
    }
}

//==============================================================================
void RoomCaptureController::_drainTaps() noexcept
{
    taps.discardCaptureTaps();
}

void RoomCaptureController::_setTapsEnabled (bool enabled) noexcept
{
    taps.setCaptureTapsEnabled (enabled);
}

void RoomCaptureController::_sendRestoreSolo()
{
    const auto id = bridge.sendCommand (session::makeRestoreSoloStates (savedSolo));

    // Owed until the session shows it. A command queued while the link is down has not left:
    // the bridge holding it may close before it can.
    owed.owe (savedSolo, captureSolo, store.tracks());

    if (id.isNotEmpty() && bridge.isConnected())
        owed.markSent (monotonicMs(), store.getNumSessionUpdates());
}

void RoomCaptureController::_abort()
{
    _setTapsEnabled (false);
    _drainTaps();
    state = kRestoring;
    _sendRestoreSolo();
    state = kIdle;
    targetLomId = -1;
}

bool RoomCaptureController::_sampleRateChanged() const noexcept
{
    return taps.getSpectrumSampleRate() != captureSampleRate;
}

void RoomCaptureController::_resetAccumulators() noexcept
{
    levelPowerSum = 0.0;
    levelCount = 0;
    centroidSum = 0.0;
    centroidCount = 0;
    std::fill (spectrumPower.begin(), spectrumPower.end(), 0.0);
    spectrumFrames = 0;
    sumLL = sumRR = sumLR = 0.0;
}

double RoomCaptureController::_spectrumTop() const noexcept
{
    return std::min (captureSampleRate * 0.5, 20000.0);
}

void RoomCaptureController::_accumulate() noexcept
{
    float reading = 0.0f;

    while (taps.popMomentaryLoudness (reading))
    {
        // The meter writes its floor value for a window without measurable power: that is
        // silence, which adds no power, not a reading of -70.
        if (reading == LUFSMeter::kSilenceLufs)
        {
            ++levelCount;
        }
        else if (reading > kMinReadingLufs && std::isfinite (reading))
        {
            levelPowerSum += std::pow (10.0, (double) reading / 10.0);
            ++levelCount;
        }
    }

    const auto rate = captureSampleRate;
    FftFrame frame;

    while (taps.popSpectrumFrame (frame))
    {
        if (frame.count <= 0)
            continue;

        const auto n = std::min ((int) frame.count, kSpectrumPoints);

        if (std::none_of (frame.levels, frame.levels + n, [] (float l) { return l > kMinSpectrumDb; }))
            continue;

        double weighted = 0.0, total = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const auto level = (double) frame.levels[i];

            if (! std::isfinite (level))
                continue;

            const auto f = (double) FftVisualizer::pointFrequency (i, rate, (int) frame.count);
            const auto a = std::pow (10.0, level / 20.0);
            weighted += f * a;
            total += a;
        }

        if (total <= 1.0e-12)
            continue;

        const auto centroid = (float) (weighted / total);

        if (! (centroid > 0.0f))
            continue;

        centroidSum += (double) centroid;
        ++centroidCount;

        for (int i = 0; i < n; ++i)
            if (std::isfinite (frame.levels[i]))
                spectrumPower[(size_t) i] += std::pow (10.0, (double) frame.levels[i] / 10.0);

        ++spectrumFrames;
    }

    BlockSums sums;

    while (taps.popBlockSums (sums))
    {
        sumLL += sums.sumLL;
        sumRR += sums.sumRR;
        sumLR += sums.sumLR;
    }
}

void RoomCaptureController::_finish()
{
    RoomCaptureSums sums;
    sums.levelPowerSum = levelPowerSum;
    sums.levelCount = levelCount;
    sums.centroidSum = centroidSum;
    sums.centroidCount = centroidCount;
    sums.spectrumPower = spectrumPower.data();
    sums.spectrumFrames = spectrumFrames;
    sums.sumLL = sumLL;
    sums.sumRR = sumRR;
    sums.sumLR = sumLR;
    sums.spectrumTop = _spectrumTop();

    const auto measurement = measurementFromSums (sums);

    // The script restores the solo states as soon as the capture has what it needs.
    _sendRestoreSolo();

    _setTapsEnabled (false);
    _drainTaps();

    store.setMeasurement (targetLomId, measurement);

    state = kIdle;
    targetLomId = -1;
}

//==============================================================================
RoomMeasurement measurementFromSums (const RoomCaptureSums& s)
{
    RoomMeasurement m;

    const auto meanPower = s.levelCount >= 1 ? s.levelPowerSum / (double) s.levelCount : 0.0;
    m.level = (s.levelCount >= 1 && meanPower > 1.0e-10) ? (float) (10.0 * std::log10 (meanPower)) : -100.0f;

    m.centroid = s.centroidCount >= 1 ? (float) (s.centroidSum / (double) s.centroidCount) : 0.0f;

    // low and high: where the running share of the spectral weight reaches 10 % and 90 %. With
    // log-spaced points, frequency times power density is proportional to the power in a point's band.
    m.low = 0.0f;
    m.high = 0.0f;

    if (s.spectrumFrames > 0 && s.spectrumPower != nullptr)
    {
        constexpr int n = RoomCaptureController::kSpectrumPoints;
        const auto ratio = s.spectrumTop / 20.0;
        std::array<double, n> frequencies;

        for (int j = 0; j < n; ++j)
            frequencies[(size_t) j] = 20.0 * std::pow (ratio, (double) j / (double) (n - 1));

        double total = 0.0;
        for (int j = 0; j < n; ++j)
            total += frequencies[(size_t) j] * s.spectrumPower[j];

        if (total > 0.0)
        {
            double running = 0.0;
            bool haveLow = false, haveHigh = false;

            for (int j = 0; j < n && ! haveHigh; ++j)
            {
                running += frequencies[(size_t) j] * s.spectrumPower[j];

                if (! haveLow && running >= 0.1 * total)
                {
                    m.low = (float) frequencies[(size_t) j];
                    haveLow = true;
                }

                if (running >= 0.9 * total)
                {
                    m.high = (float) frequencies[(size_t) j];
                    haveHigh = true;
                }
            }

            if (! haveHigh)
                m.high = (float) frequencies[(size_t) (n - 1)];
            if (! haveLow)
                m.low = (float) frequencies[(size_t) (n - 1)];
        }
    }

    if (s.sumLL + s.sumRR >= 1.0e-9)
    {
        m.stereo = true;
        m.balance = (float) ((4.0 / juce::MathConstants<double>::pi)
                                 * std::atan2 (std::sqrt (std::max (0.0, s.sumRR)), std::sqrt (std::max (0.0, s.sumLL)))
                             - 1.0);

        const auto lo = std::min (s.sumLL, s.sumRR);
        const auto hi = std::max (s.sumLL, s.sumRR);

        m.corr = lo >= 0.0001 * hi && lo > 0.0
                     ? (float) juce::jlimit (-1.0, 1.0, s.sumLR / std::sqrt (s.sumLL * s.sumRR))
                     : 1.0f;
    }
    else
    {
        m.stereo = false;
        m.balance = 0.0f;
        m.corr = 1.0f;
    }

    return m;
}

} // namespace tavrin
