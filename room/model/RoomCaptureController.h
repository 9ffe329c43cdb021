#pragma once

#include "engines/CaptureTaps.h"
#include "room/model/OwedSoloRestore.h"
#include "room/model/RoomTrackStore.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

namespace tavrin
{

class TcpBridgeClient;

/** Measures one track of the host session at a time.

    It asks the DAW-side script to solo the track (and to start the transport when it is stopped),
    waits for signal on the loudness tap, accumulates the three capture taps (CaptureTaps) for three
    seconds, has the script put every solo state back as it was, and stores the resulting
    `RoomMeasurement` on the track. Everything runs on the message thread; the script is reached
    only through the bridge's command queue.

    Phases are timed with a monotonic clock, so a wall clock stepped backwards cannot keep a capture
    (and the track it soloed) alive; the time stamp a measurement gets is the store's wall-clock `at`.
    A capture also ends without a measurement, like a stalled phase, when the host prepares the
    plug-in at another sample rate meanwhile: its spectra would mix two frequency scales.
*/
class RoomCaptureController : public juce::Timer
{
public:
    /** Values of `state`. */
    static constexpr int kIdle = 0;
    static constexpr int kStarting = 1;
    static constexpr int kWaitingForSignal = 2;
    static constexpr int kCapturing = 3;
    static constexpr int kRestoring = 4;

    static constexpr int kTickMs = 66;
    static constexpr int64_t kMinSignalWaitMs = 499;   // signal must be seen later than this
    static constexpr int64_t kNoSignalMs = 6000;       // then whatever arrives is captured
    static constexpr int64_t kCaptureMs = 3000;
    static constexpr int64_t kPhaseLimitMs = 12000;    // no phase may last longer
    static constexpr float kSignalLufs = -60.0f;
    static constexpr float kMinReadingLufs = -100.0f;
    static constexpr float kMinSpectrumDb = -110.0f;

    /** The largest Live track index a capture uses. A track with a larger index (or a negative
        one) cannot be measured and never sizes the solo array, whatever the peer sends.
    */
    static constexpr int kMaxTrackIndex = OwedSoloRestore::kMaxTrackIndex;

    static constexpr int kSpectrumPoints = 512;

    /** `owed` is the processor's: what a capture owes the session outlives this controller. */
    RoomCaptureController (TcpBridgeClient& bridge, CaptureTaps& taps, RoomTrackStore& store, OwedSoloRestore& owed);

    /** Aborts a running capture (see `abortCapture`) and stops the timer. */
    ~RoomCaptureController() override;

    /** Starts measuring the track with this lomId. Does nothing unless idle, when no track has
        this lomId, or when its index is outside 0 .. kMaxTrackIndex.

        The solo states to restore afterwards are the store's, unless an earlier capture still owes
        the session its restore and the store still shows that capture's solo: the script has not
        reported the restore yet (or never got it), so the states owed are the user's and are saved
        instead. A session that shows anything else holds the user's states, their own changes
        made since the restore included.
    */
    void beginCapture (int64_t lomId);

    /** Ends a running capture at once, the way a phase time-out does: both `tapEnabled` flags are
        cleared, the taps drained, the saved solo states queued with "restore_solo_states", and
        nothing is stored. Does nothing when idle. The editor calls it before the bridge
        disconnects, so the restore gets its chance to leave.
    */
    void abortCapture();

    /** The session link is up (again): a restore still owed and not sent goes out first, unless a
        capture runs (it restores the same states when it ends). The editor calls it on every
        connection, before it asks for the session. */
    void linkUp();

    /** The bridge has stopped: a restore still waiting in its queue never left, so it is owed to
        the next link. The editor calls it after disconnecting. */
    void bridgeStopped();

    /** A restore is owed and has not left the plug-in: the session link is down. */
    bool isRestoreWaitingForLink() const noexcept { return owed.getStage() == OwedSoloRestore::Stage::unsent; }

    /** Milliseconds of the monotonic clock the phases are timed with. */
    static int64_t monotonicMs() noexcept;

    // Read by the control strip; `transportPlaying` is written by the editor from the script's
    // "transport_play" and "transport_stop".
    int state = kIdle;
    int64_t targetLomId = -1;
    bool transportPlaying = false;

    /** Solo state per Live track index, taken when a capture starts. */
    const juce::Array<bool>& getSavedSolo() const noexcept { return savedSolo; }

    /** The 66 ms tick that drives the phases while a capture runs. */
    void timerCallback() override;

private:

    void _drainTaps() noexcept;
    void _setTapsEnabled (bool enabled) noexcept;
    void _sendRestoreSolo();
    void _abort();
    bool _sampleRateChanged() const noexcept;
    void _accumulate() noexcept;
    void _finish();
    void _resetAccumulators() noexcept;
    double _spectrumTop() const noexcept;

    TcpBridgeClient& bridge;
    CaptureTaps& taps;
    RoomTrackStore& store;
    OwedSoloRestore& owed;

    juce::Array<bool> savedSolo;
    juce::Array<bool> captureSolo;   // what the capture asked for: its target soloed alone
    int64_t phaseStartMs = 0;   // monotonic
    int64_t captureEndMs = 0;   // monotonic
    double captureSampleRate = 0.0;   // of the spectrum tap when the capture began

    double levelPowerSum = 0.0;
    int levelCount = 0;
    double centroidSum = 0.0;
    int centroidCount = 0;
    std::vector<double> spectrumPower = std::vector<double> ((size_t) kSpectrumPoints, 0.0);
    int spectrumFrames = 0;
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomCaptureController)
};

/** The measurement of a finished capture, from its accumulated sums; the capture's final step,
    kept apart so it can be checked on exact sums.
*/
struct RoomCaptureSums
{
    double levelPowerSum = 0.0;
    int levelCount = 0;
    double centroidSum = 0.0;
    int centroidCount = 0;
    const double* spectrumPower = nullptr;   // kSpectrumPoints values
    int spectrumFrames = 0;
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    double spectrumTop = 20000.0;            // Hz, frequency of the last spectrum point
};

RoomMeasurement measurementFromSums (const RoomCaptureSums& sums);

} // namespace tavrin
