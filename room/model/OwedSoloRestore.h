#pragma once

#include "room/model/RoomTrackStore.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin
{

/** The solo states a room capture still owes the session.

    A capture solos its target alone and, when it ends, sends "restore_solo_states" to put the
    user's states back. Until the session shows that the script has acted on it, the restore is
    owed: the next capture must save the user's states rather than the capture's solo, and a
    restore that never left the plug-in (the link was down when the window closed) must go out
    as soon as a link is up again. The processor holds it, so it outlives the window and the
    bridge that were to deliver it.

    Message thread only.
*/
class OwedSoloRestore
{
public:
    enum class Stage
    {
        none,   // nothing is owed
        unsent, // the command has not left the plug-in: it goes out on the next link
        sent    // it has left, or waits in a connected bridge; the session has not shown it yet
    };

    /** How long the script may go on reporting the capture's solo after a restore has left,
        before its "room_state" catches up with the restore. */
    static constexpr int64_t kScriptLagMs = 2000;

    /** The largest Live track index a solo array covers. */
    static constexpr int kMaxTrackIndex = 65535;

    /** A capture that soloed `captureStates` ends by restoring `restoreStates` (both indexed by
        Live track index) in a session of these tracks. Nothing is owed when the two are equal. */
    void owe (const juce::Array<bool>& restoreStates, const juce::Array<bool>& captureStates,
              const std::vector<RoomTrackState>& tracks);

    /** The command left the plug-in, or was queued in a connected bridge, at `nowMs` (a monotonic
        clock), after the store had seen `sessionUpdates` session updates. */
    void markSent (int64_t nowMs, uint64_t sessionUpdates);

    /** The command did not leave after all: it goes out again on the next link. */
    void markUnsent();

    /** Settles the debt when the script has reported the session since the restore left and the
        session no longer shows the capture's solo (the restore, or the user's own change, is in
        it), or still shows it kScriptLagMs after the restore left (the script is not lagging);
        drops the debt when its session has plainly gone (tracks, none of them the capture's). */
    void observe (const RoomTrackStore& store, int64_t nowMs);

    Stage getStage() const noexcept { return stage; }
    bool isOwed() const noexcept { return stage != Stage::none; }

    /** True while every track of the store shows the solo state the capture gave it. */
    bool storeShowsCapture (const RoomTrackStore& store) const;

    /** The states to restore for the store's tracks as they are now, by Live index: a track the
        capture knew gets its owed state at its current index, any other keeps what the session
        shows. The owed array as it was when the store has no tracks. */
    juce::Array<bool> statesFor (const RoomTrackStore& store) const;

    void clear();

private:
    static bool _usable (int32_t index) noexcept { return index >= 0 && index <= kMaxTrackIndex; }
    const std::pair<int64_t, bool>* _find (int64_t lomId) const noexcept;

    Stage stage = Stage::none;
    juce::Array<bool> restoreStates, captureStates;
    std::vector<std::pair<int64_t, bool>> owedByLomId; // sorted by lomId
    uint64_t updatesWhenSent = 0;
    int64_t sentMs = 0;
};

} // namespace tavrin
