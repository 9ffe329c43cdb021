#pragma once

#include "ArdourFeedback.h"
#include "TrackIdentity.h"
#include "bridge/SessionCodec.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kelvra::ardour
{

/** The tracks of the Ardour session as its OSC surface reports them, kept in step with its
    feedback. Times are milliseconds on any steady clock, passed in by the caller, so the model
    runs the same in tests as in the link.

    The list comes from "/strip/list" (one "/reply" per track, then "end_route_list"); a registered
    surface then gets every strip's state, which keeps pan, mute and solo current. Ardour numbers
    strips by position (ssid), so when tracks are added, removed or moved, it first sends every
    strip again under the new numbers and then an argument-less "/strip/list". Feedback that cannot
    belong to the list as known (a name that another strip has, a strip beyond the end) shows that
    the numbering changed: from then on strip feedback is set aside until a new list is read, and
    the tracks are not published in between. A new name for a strip is held back for a moment
    before it counts as a rename, because a renumbering also begins that way.
*/
class ArdourSession
{
public:
    using Track = tavrin::RoomState::Track;

    /** A name held this long without a sign of renumbering is a rename. */
    static constexpr int kRenameHoldMs = 60;

    /** After a list, new tracks wait this long at most for their pan. */
    static constexpr int kSettleMs = 150;

    /** A list request unanswered for this long, with no strip feedback meanwhile, is sent again. */
    static constexpr int kListTimeoutMs = 2000;

    /** A renumbering not followed by Ardour's own "/strip/list" is read again after this. */
    static constexpr int kSuspectRelistMs = 400;

    explicit ArdourSession (TrackIdentity& identityToUse);

    /** No session: Ardour is gone or closed it. The ids given so far are remembered. */
    void clear();

    /** The list should be read (now, or as soon as the one outstanding has arrived). */
    void requestList (std::int64_t now);

    /** The link has just sent "/strip/list". */
    void listRequested (std::int64_t now);

    void handle (const Feedback& feedback, std::int64_t now);

    /** Commits renames whose hold has passed and notices lost list requests. */
    void update (std::int64_t now);

    /** True when a "/strip/list" should be sent now. */
    bool wantsList (std::int64_t now) const;

    /** True when the tracks are consistent and may be published. */
    bool isSettled (std::int64_t now) const;

    /** The next time `update`, `wantsList` or `isSettled` may give a different answer; -1: none. */
    std::int64_t nextDeadline() const;

    bool hasList() const noexcept { return listed; }
    int size() const noexcept { return (int) strips.size(); }

    /** The tracks for "room_state", in Ardour's order, "index" from 0. */
    std::vector<Track> tracks() const;

    /** The ssid of the track at this index, or 0. */
    int ssidOf (int index) const noexcept;

    /** The names of the tracks in order (the last list, with the renames since). */
    juce::StringArray names() const;

    /** The solo state of the track with this name: 1 soloed, 0 not, -1 no such track. */
    int soloOf (const juce::String& name) const;

    /** Colours are read again after the saved session changed. */
    void refreshColours();

private:
    struct Strip
    {
        int ssid = 0;
        std::int64_t id = 0;
        juce::String name;
        std::int32_t colour = 0;
        float pan = 0.0f;
        bool hasPan = false;
        bool mute = false;
        bool solo = false;
    };

    struct HeldName
    {
        int ssid = 0;
        juce::String name;
        std::int64_t since = 0;
    };

    static constexpr std::int64_t kNever = -1;
    static constexpr size_t kMaxNamesSeen = 4 * (size_t) kMaxStrips;

    void _apply (std::int64_t now);
    void _suspectRenumbering (std::int64_t now);
    Strip* _stripAt (int ssid) noexcept;
    bool _hasName (const juce::String& name, int exceptSsid) const;

    TrackIdentity& identity;
    std::vector<Strip> strips;
    bool listed = false;

    std::vector<Feedback> incoming;             // the "/reply" of the list being read
    bool listOutstanding = false;
    std::int64_t listSentAt = 0;
    std::int64_t relistAt = kNever;

    bool frozen = false;                        // strip feedback set aside until the next list
    std::vector<HeldName> held;
    TrackIdentity::NameLog namesSeen;
    std::int64_t settleUntil = kNever;
};

} // namespace kelvra::ardour
