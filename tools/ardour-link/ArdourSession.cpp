/*
 * Keeps a model of Ardour's track strips in step with its OSC feedback and decides when that model
 * may be published. Callers drive it with a steady millisecond clock: `requestList` schedules a
 * read, `wantsList` says when to send "/strip/list", `listRequested` records the send, `handle`
 * takes each feedback message, and `update` runs at or after `nextDeadline`. A finished list is
 * turned into `strips` by `_apply`, which asks `TrackIdentity` for stable ids. Strip feedback is
 * set aside while a list is outstanding or the numbering is in doubt (`frozen`). New names wait in
 * `held` before they count as renames, and `isSettled` gates publishing on all of this.
 */
#include "ArdourSession.h"

#include <algorithm>

namespace kelvra::ardour
{

ArdourSession::ArdourSession (TrackIdentity& identityToUse)
    : identity (identityToUse)
{
}

void ArdourSession::clear()
{
    // Every field goes back to its starting value except `identity`, so ids stay stable across
    // sessions. `listSentAt` is left as it is; it is only read while `listOutstanding` is true.
    strips.clear();
    listed = false;
    incoming.clear();
    listOutstanding = false;
    relistAt = kNever;
    frozen = false;
    held.clear();
    namesSeen.clear();
    settleUntil = kNever;
}

void ArdourSession::requestList (std::int64_t now)
{
    // Keeps the earliest pending time. For example, a suspected renumbering at 100 schedules 500;
    // a listStale at 300 then moves it to 300, and a later request for 900 leaves it at 300.
    relistAt = relistAt == kNever ? now : std::min (relistAt, now);
}

void ArdourSession::listRequested (std::int64_t now)
{
    listOutstanding = true;
    listSentAt = now;
    relistAt = kNever;
    // Replies left over from an earlier, abandoned list are dropped, so only replies to this
    // request are collected.
    incoming.clear();
}

bool ArdourSession::wantsList (std::int64_t now) const
{
    // A request made while a list is outstanding waits until that list ends or times out.
    return ! listOutstanding && relistAt != kNever && relistAt <= now;
}

bool ArdourSession::isSettled (std::int64_t now) const
{
    if (listOutstanding || frozen || relistAt != kNever || ! held.empty())
        return false;

    // Once the settle window is over, or there is none, missing pan no longer blocks publishing.
    if (settleUntil == kNever || now >= settleUntil)
        return true;

    // Within the settle window, the tracks are settled early as soon as every strip has reported
    // its pan.
    return std::all_of (strips.begin(), strips.end(), [] (const Strip& s) { return s.hasPan; });
}

std::int64_t ArdourSession::nextDeadline() const
{
    // `kNever` (-1) means no deadline, and `consider` keeps the earliest real time. For example, a
    // list sent at 1000 gives 3000 and a name held since 1100 gives 1160, so the result is 1160.
    auto next = kNever;
    auto consider = [&next] (std::int64_t t)
    {
        if (t != kNever && (next == kNever || t < next))
            next = t;
    };

    if (listOutstanding)
        consider (listSentAt + kListTimeoutMs);

    consider (relistAt);
    consider (settleUntil);

    for (const auto& h : held)
        consider (h.since + kRenameHoldMs);

    return next;
}

// Returns the strip at position ssid - 1 only when its stored ssid matches. The pointer is into
// `strips` and is valid only until `_apply` replaces the vector.
ArdourSession::Strip* ArdourSession::_stripAt (int ssid) noexcept
{
    // Strips are listed with consecutive ssids from 1, so the ssid is the position.
    if (! juce::isPositiveAndNotGreaterThan (ssid, (int) strips.size()) || strips[(size_t) ssid - 1].ssid != ssid)
        return nullptr;

    return &strips[(size_t) ssid - 1];
}

bool ArdourSession::_hasName (const juce::String& name, int exceptSsid) const
{
    // `exceptSsid` leaves the strip itself out, so a strip repeating its own name is not a clash.
    return std::any_of (strips.begin(), strips.end(),
                        [&] (const Strip& s) { return s.ssid != exceptSsid && s.name == name; });
}

void ArdourSession::_suspectRenumbering (std::int64_t now)
{
    // Names held so far may belong to the old numbering, so they are dropped. The relist is
    // delayed so that Ardour's own "/strip/list" can arrive first; it requests a list at once, and
    // `requestList` keeps that earlier time.
    frozen = true;
    held.clear();
    requestList (now + kSuspectRelistMs);
}

void ArdourSession::handle (const Feedback& f, std::int64_t now)
{
    using Kind = Feedback::Kind;

    // A large session's dump takes Ardour seconds to send, and the list comes after it: while
    // strip feedback flows, the request is not lost, only queued.
    if (listOutstanding && f.kind != Kind::heartbeat && f.kind != Kind::ignored)
        listSentAt = std::max (listSentAt, now);

    // Every kind except heartbeat and ignored, including otherStrip, transport and sessionName,
    // has already pushed the list timeout forward. For example, a list sent at 0 with feedback at
    // 1900 now times out at 3900.
    switch (f.kind)
    {
        case Kind::track:
            // Replies count only while a list is outstanding. Any beyond `kMaxStrips` are dropped.
            if (listOutstanding && incoming.size() < (size_t) kMaxStrips)
                incoming.push_back (f);
            return;

        case Kind::listEnd:
            // An "end_route_list" that no request of ours asked for changes nothing.
            if (listOutstanding)
                _apply (now);
            return;

        case Kind::listStale:
            // Ardour has numbered the strips anew and said so; what follows until the next list
            // is read belongs to the new numbers.
            frozen = true;
            held.clear();
            requestList (now);
            return;

        case Kind::name:
        {
            // Every name is logged, even while frozen, up to a cap. The log goes to
            // `identity.resolve` at the next list and is then cleared.
            if (namesSeen.size() < kMaxNamesSeen)
                namesSeen.emplace_back (f.ssid, f.text);

            if (listOutstanding || frozen || ! listed)
                return;

            auto* strip = _stripAt (f.ssid);

            // A name for an ssid outside the list, or one that another strip already has, means
            // the numbering has probably moved.
            if (strip == nullptr || _hasName (f.text, f.ssid))
            {
                _suspectRenumbering (now);
                return;
            }

            // A newer name for the same ssid restarts the hold. If the strip's current name comes
            // back, the hold is dropped and no rename happens.
            held.erase (std::remove_if (held.begin(), held.end(), [&] (const HeldName& h) { return h.ssid == f.ssid; }),
                        held.end());

            // For example, strip 2 "Bass" reports "Bass 2" at 1000; `update` commits it at 1060 or
            // later unless a renumbering is suspected first.
            if (strip->name != f.text)
                held.push_back ({ f.ssid, f.text, now });

            return;
        }

        case Kind::mute:
        case Kind::solo:
        case Kind::pan:
        {
            if (listOutstanding || frozen || ! listed)
                return;

            auto* strip = _stripAt (f.ssid);

            if (strip == nullptr)
            {
                _suspectRenumbering (now);
                return;
            }

            if (f.kind == Kind::mute)
                strip->mute = f.flag;
            else if (f.kind == Kind::solo)
                strip->solo = f.flag;
            else
            {
                strip->pan = f.pan;
                // `hasPan` records that pan arrived after the list. `isSettled` waits for it, and
                // `_apply` carries it over by id.
                strip->hasPan = true;
            }

            return;
        }

        case Kind::select:
            // Selection is not stored; it only serves as a check that the ssid still fits the
            // list.
            if (listed && ! listOutstanding && ! frozen && _stripAt (f.ssid) == nullptr)
                _suspectRenumbering (now);
            return;

        case Kind::ignored:
        case Kind::otherStrip:
        case Kind::transportPlay:
        case Kind::transportStop:
        case Kind::heartbeat:
        case Kind::sessionName:
            return;
    }
}

void ArdourSession::update (std::int64_t now)
{
    // The partial list is thrown away and a new one is requested at once.
    if (listOutstanding && now - listSentAt >= kListTimeoutMs)
    {
        listOutstanding = false;
        incoming.clear();
        requestList (now);
    }

    for (auto it = held.begin(); it != held.end();)
    {
        if (now - it->since < kRenameHoldMs)
        {
            ++it;
            continue;
        }

        // A rename is committed only if the strip still exists and no other strip has taken the
        // name by then. Either way, the entry is erased once its hold has passed.
        if (auto* strip = _stripAt (it->ssid); strip != nullptr && ! _hasName (it->name, it->ssid))
        {
            strip->name = it->name;
            identity.noteRename (strip->id, it->name);
        }

        it = held.erase (it);
    }

    // Clearing a passed settle time keeps `nextDeadline` from returning a time already gone.
    if (settleUntil != kNever && now >= settleUntil)
        settleUntil = kNever;
}

void ArdourSession::_apply (std::int64_t now)
{
    listOutstanding = false;

    auto bySsid = [] (const Feedback& a, const Feedback& b) { return a.ssid < b.ssid; };
    // The stable sort followed by `unique` keeps the first reply received for each ssid.
    std::stable_sort (incoming.begin(), incoming.end(), bySsid);
    incoming.erase (std::unique (incoming.begin(), incoming.end(),
                                 [] (const Feedback& a, const Feedback& b) { return a.ssid == b.ssid; }),
                    incoming.end());

    // Ardour numbers the strips it lists 1, 2, 3 ...; a list with gaps is not one to trust.
    for (size_t i = 0; i < incoming.size(); ++i)
    {
        // For example, ssids 1, 2, 4 fail at i = 2, which expects 3. The reply is then discarded
        // and read again after `kSuspectRelistMs`. An empty reply passes and yields no strips.
        if (incoming[i].ssid != (int) i + 1)
        {
            incoming.clear();
            requestList (now + kSuspectRelistMs);
            return;
        }
    }

    std::vector<TrackIdentity::Known> previous;
    previous.reserve (strips.size());

    for (const auto& s : strips)
        previous.push_back ({ s.name, s.id });

    std::vector<juce::String> listedNames;
    listedNames.reserve (incoming.size());

    for (const auto& f : incoming)
        listedNames.push_back (f.text);

    // Old names and ids, the new names in ssid order, and the names seen since the last list go to
    // `identity.resolve`. Its result is read by the same index as `incoming`.
    const auto ids = identity.resolve (previous, listedNames, namesSeen);

    std::vector<Strip> next;
    next.reserve (incoming.size());

    for (size_t i = 0; i < incoming.size(); ++i)
    {
        Strip s;
        s.ssid = incoming[i].ssid;
        s.id = ids[i];
        s.name = incoming[i].text;
        s.mute = incoming[i].flag;
        s.solo = incoming[i].solo;
        s.colour = identity.colourOf (s.id, s.name);

        // Pan is carried over by id, not ssid, so a moved track keeps its pan. A new track starts
        // without pan.
        const auto old = std::find_if (strips.begin(), strips.end(), [&] (const Strip& o) { return o.id == s.id; });

        if (old != strips.end())
        {
            s.pan = old->pan;
            s.hasPan = old->hasPan;
        }

        next.push_back (std::move (s));
    }

    strips = std::move (next);
    listed = true;
    incoming.clear();
    // A complete list makes earlier doubts obsolete: strip feedback is accepted again and the old
    // holds and name log are dropped.
    frozen = false;
    held.clear();
    namesSeen.clear();

    const bool waitsForPan = std::any_of (strips.begin(), strips.end(), [] (const Strip& s) { return ! s.hasPan; });
    // For example, a list at 5000 with one strip still lacking pan gives `settleUntil` = 5150.
    settleUntil = waitsForPan ? now + kSettleMs : kNever;
}

std::vector<ArdourSession::Track> ArdourSession::tracks() const
{
    std::vector<Track> result;
    result.reserve (strips.size());

    for (size_t i = 0; i < strips.size(); ++i)
    {
        const auto& s = strips[i];
        Track t;
        t.lomId = s.id;
        // `index` is the position from 0. Because `_apply` accepts only consecutive ssids from 1,
        // it equals ssid - 1.
        t.index = (std::int32_t) i;
        t.name = s.name;
        t.color = s.colour;
        t.pan = s.pan;
        t.mute = s.mute;
        t.solo = s.solo;
        result.push_back (std::move (t));
    }

    return result;
}

int ArdourSession::ssidOf (int index) const noexcept
{
    // Returns 0 for any index outside the list.
    return juce::isPositiveAndBelow (index, (int) strips.size()) ? strips[(size_t) index].ssid : 0;
}

juce::StringArray ArdourSession::names() const
{
    juce::StringArray result;

    for (const auto& s : strips)
        result.add (s.name);

    return result;
}

int ArdourSession::soloOf (const juce::String& name) const
{
    // When names repeat, the first strip with the name decides.
    for (const auto& s : strips)
        if (s.name == name)
            return s.solo ? 1 : 0;

    return -1;
}

void ArdourSession::refreshColours()
{
    // Colours are looked up again for every strip by its current id and name.
    for (auto& s : strips)
        s.colour = identity.colourOf (s.id, s.name);
}

} // namespace kelvra::ardour
