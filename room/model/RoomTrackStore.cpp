#include "room/model/RoomTrackStore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace tavrin
{

bool operator== (const RoomMeasurement& a, const RoomMeasurement& b) noexcept
{
    return a.level == b.level && a.centroid == b.centroid && a.low == b.low && a.high == b.high
        && a.stereo == b.stereo && a.corr == b.corr && a.balance == b.balance;
}

bool operator!= (const RoomMeasurement& a, const RoomMeasurement& b) noexcept
{
    return ! (a == b);
}

namespace
{
static constexpr float kPanTolerance = 1.0e-6f;
static constexpr int kRoomVersion = 1;
static constexpr int kMissingIndex = -1;

namespace ids
{
static const juce::Identifier room ("ROOM");
static const juce::Identifier track ("TRACK");
static const juce::Identifier version ("version");
static const juce::Identifier lomId ("lomId");
static const juce::Identifier index ("index");
static const juce::Identifier name ("name");
static const juce::Identifier level ("level");
static const juce::Identifier centroid ("centroid");
static const juce::Identifier low ("low");
static const juce::Identifier high ("high");
static const juce::Identifier stereo ("stereo");
static const juce::Identifier corr ("corr");
static const juce::Identifier balance ("balance");
static const juce::Identifier at ("at");
static const juce::Identifier departed ("departed");
}

/** Reads a decimal int64 the way C's atoll does (leading blanks, a sign, digits, anything
    after ignored, 0 when nothing parses), but saturating instead of overflowing.
*/
int64_t readInt64 (const juce::ValueTree& tree, const juce::Identifier& id)
{
    const auto* value = tree.getPropertyPointer (id);

    if (value == nullptr)
        return 0;

    const auto text = value->toString();
    return (int64_t) std::strtoll (text.toRawUTF8(), nullptr, 10);
}

/** The track index as juce::var converts it, but defined for every stored value: a number is
    truncated and kept within int32's range; a missing or non-finite one reads as the default.
*/
int32_t readIndex (const juce::ValueTree& tree)
{
    const auto* value = tree.getPropertyPointer (ids::index);

    if (value == nullptr)
        return kMissingIndex;

    auto limited = [] (auto v)
    {
        return (int32_t) juce::jlimit ((decltype (v)) std::numeric_limits<int32_t>::min(),
                                       (decltype (v)) std::numeric_limits<int32_t>::max(), v);
    };

    if (value->isInt64())
        return limited (static_cast<juce::int64> (*value));

    if (value->isDouble())
    {
        const auto number = static_cast<double> (*value);
        return std::isfinite (number) ? limited (std::trunc (number)) : kMissingIndex;
    }

    if (value->isString())
        return limited ((long long) std::strtoll (value->toString().toRawUTF8(), nullptr, 10));

    return static_cast<int> (*value);
}

/** A float field narrowed from the stored double; a missing value, or one that is not finite
    as a float, reads as the default.
*/
float readFloat (const juce::ValueTree& tree, const juce::Identifier& id, float defaultValue)
{
    const auto* value = tree.getPropertyPointer (id);

    if (value == nullptr)
        return defaultValue;

    const auto number = static_cast<double> (*value);

    if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return defaultValue;

    return (float) number;
}

/** The measurement as it reads back from the saved form: non-finite fields become their defaults. */
RoomMeasurement asRestored (const RoomMeasurement& m) noexcept
{
    const RoomMeasurement defaults;
    auto finiteOr = [] (float v, float d) { return std::isfinite (v) ? v : d; };

    RoomMeasurement result = m;
    result.level = finiteOr (m.level, defaults.level);
    result.centroid = finiteOr (m.centroid, defaults.centroid);
    result.low = finiteOr (m.low, defaults.low);
    result.high = finiteOr (m.high, defaults.high);
    result.corr = finiteOr (m.corr, defaults.corr);
    result.balance = finiteOr (m.balance, defaults.balance);
    return result;
}

RoomTrackStore::Saved readSaved (const juce::ValueTree& child)
{
    const RoomMeasurement defaults;
    RoomTrackStore::Saved saved;

    saved.lomId = readInt64 (child, ids::lomId);
    saved.index = readIndex (child);
    saved.name = child.hasProperty (ids::name) ? child[ids::name].toString() : juce::String();
    saved.measurement.level = readFloat (child, ids::level, defaults.level);
    saved.measurement.centroid = readFloat (child, ids::centroid, defaults.centroid);
    saved.measurement.low = readFloat (child, ids::low, defaults.low);
    saved.measurement.high = readFloat (child, ids::high, defaults.high);
    saved.measurement.stereo = child.hasProperty (ids::stereo) ? static_cast<bool> (child[ids::stereo]) : defaults.stereo;
    saved.measurement.corr = readFloat (child, ids::corr, defaults.corr);
    saved.measurement.balance = readFloat (child, ids::balance, defaults.balance);
    saved.at = readInt64 (child, ids::at);
    saved.departed = child.hasProperty (ids::departed) && static_cast<bool> (child[ids::departed]);
    return saved;
}

juce::ValueTree writeTrack (int64_t lomId, int32_t index, const juce::String& name,
                            const RoomMeasurement& m, int64_t at, bool departed = false)
{
    juce::ValueTree child (ids::track);
    child.setProperty (ids::lomId, juce::String ((juce::int64) lomId), nullptr);
    child.setProperty (ids::index, (int) index, nullptr);
    child.setProperty (ids::name, name, nullptr);
    child.setProperty (ids::level, (double) m.level, nullptr);
    child.setProperty (ids::centroid, (double) m.centroid, nullptr);
    child.setProperty (ids::low, (double) m.low, nullptr);
    child.setProperty (ids::high, (double) m.high, nullptr);
    child.setProperty (ids::stereo, m.stereo, nullptr);
    child.setProperty (ids::corr, (double) m.corr, nullptr);
    child.setProperty (ids::balance, (double) m.balance, nullptr);
    child.setProperty (ids::at, juce::String ((juce::int64) at), nullptr);

    if (departed)
        child.setProperty (ids::departed, true, nullptr);

    return child;
}

void take (RoomTrackState& track, const RoomTrackStore::Saved& saved)
{
    track.measurement = saved.measurement;
    track.at = saved.at;
    track.measured = true;
}

/** What the script reports of a track, as opposed to what was measured of it. */
void takeLiveFields (RoomTrackState& track, const RoomState::Track& entry)
{
    track.index = entry.index;
    track.name = entry.name;
    track.color = entry.color;
    track.pan = entry.pan;
    track.mute = entry.mute;
    track.solo = entry.solo;
}

/** The key of the second matching pass. */
struct NameAndIndex
{
    juce::String name;
    int32_t index;

    bool operator== (const NameAndIndex& other) const noexcept { return index == other.index && name == other.name; }
};

struct NameAndIndexHash
{
    size_t operator() (const NameAndIndex& k) const noexcept
    {
        return k.name.hash() ^ ((size_t) (uint32_t) k.index * (size_t) 0x9e3779b97f4a7c15ull);
    }
};

/** A saved reading as the restore compares them: lomId, time and measurement. */
struct ReadingKey
{
    int64_t lomId;
    int64_t at;
    RoomMeasurement measurement;

    bool operator== (const ReadingKey& other) const noexcept
    {
        return lomId == other.lomId && at == other.at && measurement == other.measurement;
    }
};

/** The bits of a float for hashing, consistent with ==, which compares by value: 0 and -0 alike. */
uint64_t hashBits (float f) noexcept
{
    uint32_t bits = 0;

    if (f != 0.0f)
        std::memcpy (&bits, &f, sizeof (bits));

    return bits;
}

struct ReadingKeyHash
{
    size_t operator() (const ReadingKey& k) const noexcept
    {
        auto mix = [] (size_t h, uint64_t v) { return (h ^ v) * (size_t) 0x100000001b3ull; };
        const auto bitsOf = hashBits;

        auto h = (size_t) 0xcbf29ce484222325ull;
        h = mix (h, (uint64_t) k.lomId);
        h = mix (h, (uint64_t) k.at);
        h = mix (h, bitsOf (k.measurement.level));
        h = mix (h, bitsOf (k.measurement.centroid));
        h = mix (h, bitsOf (k.measurement.low));
        h = mix (h, bitsOf (k.measurement.high));
        h = mix (h, (uint64_t) k.measurement.stereo);
        h = mix (h, bitsOf (k.measurement.corr));
        h = mix (h, bitsOf (k.measurement.balance));
        return h;
    }
};
} // namespace

//==============================================================================
void RoomTrackStore::applySession (const RoomState& state)
{
    const auto countBefore = trackList.size();
    bool merged = false;
    bool savedFieldsChanged = false;

    // Where each lomId sits in the list, so that a snapshot of n tracks costs n lookups rather
    // than n searches. A lomId is in the list at most once: only a lomId it lacks is appended.
    std::unordered_map<int64_t, size_t> positions;
    positions.reserve (trackList.size() + state.tracks.size());

    for (size_t i = 0; i < trackList.size(); ++i)
        positions.emplace (trackList[i].lomId, i);

    for (const auto& entry : state.tracks)
    {
        const auto existing = positions.find (entry.lomId);

        if (existing != positions.end())
        {
            auto& t = trackList[existing->second];
            const bool same = t.index == entry.index && t.name == entry.name && t.color == entry.color
                           && t.mute == entry.mute && t.solo == entry.solo
                           && std::abs (t.pan - entry.pan) <= kPanTolerance;

            if (! same)
            {
                // The saved form carries a measured track's name and index, which a reopened
                // set (with new ids) is matched by: they must follow a rename or a move.
                if (t.measured && (t.index != entry.index || t.name != entry.name))
                    savedFieldsChanged = true;

                takeLiveFields (t, entry);
                merged = true;
            }
        }
        else
        {
            RoomTrackState t;
            t.lomId = entry.lomId;
            takeLiveFields (t, entry);
            positions.emplace (entry.lomId, trackList.size());
            trackList.push_back (std::move (t));
            merged = true;
        }
    }

    std::unordered_set<int64_t> present;
    present.reserve (state.tracks.size());

    for (const auto& entry : state.tracks)
        present.insert (entry.lomId);

    // A departed reading counts the updates with tracks from the one it left in.
    const auto updatesBefore = updatesWithTracks;
    ++sessionUpdates;

    if (! state.tracks.empty())
        ++updatesWithTracks;

    // A measured track that leaves keeps its measurement as a departed entry, so a set that is
    // briefly empty while loading, or a malformed snapshot, cannot lose it: the track takes it
    // back when it returns, under its lomId. Nothing else may take it, and it is dropped when
    // the track stays away. The entries go first, so the newest reading of a lomId is the one
    // matched when its track returns.
    std::vector<Saved> leaving;
    bool measuredRemoved = false;

    for (const auto& t : trackList)
    {
        if (present.count (t.lomId) == 0 && t.measured)
        {
            measuredRemoved = true;
            leaving.push_back ({ t.lomId, t.index, t.name, t.measurement, t.at, true, updatesBefore });
        }
    }

    trackList.erase (std::remove_if (trackList.begin(), trackList.end(),
                                     [&] (const RoomTrackState& t) { return present.count (t.lomId) == 0; }),
                     trackList.end());

    if (! leaving.empty())
        pendingList.insert (pendingList.begin(), leaving.begin(), leaving.end());

    const bool matched = _applyPending();
    const bool expired = _dropExpiredDepartures();

    if (trackList.size() != countBefore || merged || matched)
        if (onChange)
            onChange();

    if (matched || measuredRemoved || savedFieldsChanged || expired)
        if (onSavedChange)
            onSavedChange();
}

bool RoomTrackStore::_dropExpiredDepartures()
{
    const auto before = pendingList.size();

    pendingList.erase (std::remove_if (pendingList.begin(), pendingList.end(), [this] (const Saved& p)
    {
        return p.departed && updatesWithTracks - p.departedAt >= kDepartedKeepUpdates;
    }), pendingList.end());

    return pendingList.size() != before;
}

void RoomTrackStore::setMeasurement (int64_t lomId, const RoomMeasurement& measurement)
{
    auto track = std::find_if (trackList.begin(), trackList.end(),
                               [&] (const RoomTrackState& t) { return t.lomId == lomId; });

    if (track == trackList.end())
        return;

    track->measured = true;
    track->measurement = measurement;
    track->at = (int64_t) juce::Time::currentTimeMillis();

    if (onChange)
        onChange();

    if (onSavedChange)
        onSavedChange();
}

juce::ValueTree RoomTrackStore::toState() const
{
    juce::ValueTree room (ids::room);
    room.setProperty (ids::version, kRoomVersion, nullptr);

    for (const auto& t : trackList)
        if (t.measured)
            room.appendChild (writeTrack (t.lomId, t.index, t.name, t.measurement, t.at), nullptr);

    // A departed reading is saved without its name: a build that does not know the mark can then
    // match it by its lomId only, as this one does.
    for (const auto& p : pendingList)
        room.appendChild (writeTrack (p.lomId, p.index, p.departed ? juce::String() : p.name, p.measurement, p.at, p.departed),
                          nullptr);

    return room;
}

void RoomTrackStore::restoreFrom (const juce::ValueTree& state)
{
    if (! state.isValid() || ! state.hasType (ids::room))
        return;

    pendingList.clear();

    // A saved entry that is the very measurement a live track already holds (a host undo while
    // tracks are measured) or that repeats an entry just read is the same reading: keeping it
    // would make the saved state grow with every restore.
    std::unordered_set<ReadingKey, ReadingKeyHash> known;

    for (const auto& t : trackList)
        if (t.measured)
            known.insert ({ t.lomId, t.at, asRestored (t.measurement) });

    for (const auto& child : state)
    {
        if (! child.hasType (ids::track))
            continue;

        auto saved = readSaved (child);
        saved.departedAt = updatesWithTracks;

        if (known.insert ({ saved.lomId, saved.at, saved.measurement }).second)
            pendingList.push_back (std::move (saved));
    }

    if (_applyPending())
        if (onChange)
            onChange();

    if (onSavedChange)
        onSavedChange();
}

bool RoomTrackStore::_applyPending()
{
    if (pendingList.empty() || trackList.empty())
        return false;

    // Each pass finds "the first remaining entry" of a track through an index built once, and
    // matched entries are only marked, then removed in one sweep that keeps the others' order:
    // linear in the number of tracks and entries (expected, by hashing).
    std::vector<char> taken (pendingList.size(), 0);
    bool matched = false;

    auto takeEntry = [&] (RoomTrackState& track, size_t entry)
    {
        take (track, pendingList[entry]);
        taken[entry] = 1;
        matched = true;
    };

    // 1. By identity; lomId 0 means "unknown", never an identity. A lomId is in the list at most
    //    once, so each entry is wanted by one track at most: the first entry of a lomId is the one.
    {
        std::unordered_map<int64_t, size_t> firstWithId;
        firstWithId.reserve (pendingList.size());

        for (size_t i = 0; i < pendingList.size(); ++i)
            if (pendingList[i].lomId != 0)
                firstWithId.emplace (pendingList[i].lomId, i);

        for (auto& track : trackList)
        {
            if (track.measured)
                continue;

            const auto entry = firstWithId.find (track.lomId);

            if (entry != firstWithId.end())
                takeEntry (track, entry->second);
        }
    }

    // A departed reading never goes to another track: only the passes by identity see it.
    auto byName = [&] (size_t i) { return taken[i] == 0 && ! pendingList[i].departed; };

    // 2. By name and position: Live gives the tracks of a reopened set new ids. Tracks that share
    //    a name and a position take the entries that have them in order, through a queue per key.
    {
        static constexpr size_t kNone = std::numeric_limits<size_t>::max();
        std::unordered_map<NameAndIndex, std::pair<size_t, size_t>, NameAndIndexHash> queues;   // first, last
        std::vector<size_t> next (pendingList.size(), kNone);

        for (size_t i = 0; i < pendingList.size(); ++i)
        {
            if (! byName (i) || pendingList[i].name.isEmpty())
                continue;

            auto [queue, added] = queues.try_emplace ({ pendingList[i].name, pendingList[i].index }, i, i);

            if (! added)
            {
                next[queue->second.second] = i;
                queue->second.second = i;
            }
        }

        for (auto& track : trackList)
        {
            if (track.measured || track.name.isEmpty())
                continue;

            const auto queue = queues.find ({ track.name, track.index });

            if (queue == queues.end() || queue->second.first == kNone)
                continue;

            const auto entry = queue->second.first;
            queue->second.first = next[entry];
            takeEntry (track, entry);
        }
    }

    // 3. By a name that is unique on both sides.
    {
        struct Candidates
        {
            int count = 0;
            size_t entry = 0;
        };

        std::unordered_map<juce::String, Candidates> savedByName;
        std::unordered_map<juce::String, int> liveByName;

        for (size_t i = 0; i < pendingList.size(); ++i)
        {
            if (! byName (i) || pendingList[i].name.isEmpty())
                continue;

            auto& c = savedByName[pendingList[i].name];
            ++c.count;
            c.entry = i;
        }

        if (! savedByName.empty())
            for (const auto& track : trackList)
                if (track.name.isNotEmpty())
                    ++liveByName[track.name];

        for (auto& track : trackList)
        {
            if (track.measured || track.name.isEmpty())
                continue;

            const auto saved = savedByName.find (track.name);

            if (saved == savedByName.end() || saved->second.count != 1 || liveByName[track.name] != 1)
                continue;

            saved->second.count = 0;
            takeEntry (track, saved->second.entry);
        }
    }

    if (matched)
    {
        size_t kept = 0;

        for (size_t i = 0; i < pendingList.size(); ++i)
            if (taken[i] == 0)
                pendingList[kept++] = std::move (pendingList[i]);

        pendingList.erase (pendingList.begin() + (std::ptrdiff_t) kept, pendingList.end());
    }

    return matched;
}

//==============================================================================
namespace
{
/** The character classes of the ECMAScript patterns on a UTF-8 byte string in the "C" locale:
    \s is space, tab, newline, vertical tab, form feed and carriage return; \d is 0-9.
*/
bool isPatternSpace (unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isPatternDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }

struct Bytes
{
    const unsigned char* data;
    size_t size;

    size_t skipSpaces (size_t i) const noexcept
    {
        while (i < size && isPatternSpace (data[i]))
            ++i;
        return i;
    }

    size_t skipDigits (size_t i) const noexcept
    {
        while (i < size && isPatternDigit (data[i]))
            ++i;
        return i;
    }

    bool digitsAt (size_t i, size_t count) const noexcept
    {
        if (i + count > size)
            return false;

        for (size_t k = 0; k < count; ++k)
            if (! isPatternDigit (data[i + k]))
                return false;

        return true;
    }

    bool is (size_t i, char c) const noexcept { return i < size && data[i] == (unsigned char) c; }

    /** \d{4}-\d{2}-\d{2} at i. */
    bool dateAt (size_t i) const noexcept
    {
        return digitsAt (i, 4) && is (i + 4, '-') && digitsAt (i + 5, 2) && is (i + 7, '-') && digitsAt (i + 8, 2);
    }

    /** A lower-case ASCII word at i, compared case-insensitively. */
    bool wordAt (size_t i, const char* word) const noexcept
    {
        for (; *word != 0; ++word, ++i)
        {
            if (i >= size)
                return false;

            auto c = data[i];
            if (c >= 'A' && c <= 'Z')
                c = (unsigned char) (c - 'A' + 'a');

            if (c != (unsigned char) *word)
                return false;
        }

        return true;
    }
};

static constexpr size_t kDateLength = 10;   // 2024-05-01

/** The whole of ^\s*(\d+\s*-\s*)?(midi|audio)(\s+\d+)?(\s*\[\d{4}-\d{2}-\d{2}[^\]]*\])?\s*$,
    case-insensitive. Each part starts with a character that no earlier part can take, so one
    left-to-right pass decides it.
*/
bool matchesDefaultPattern (const Bytes& s) noexcept
{
    auto i = s.skipSpaces (0);

    // A digit can only open the "1-" prefix: the word itself starts with a letter.
    if (i < s.size && isPatternDigit (s.data[i]))
    {
        i = s.skipSpaces (s.skipDigits (i));

        if (! s.is (i, '-'))
            return false;

        i = s.skipSpaces (i + 1);
    }

    if (s.wordAt (i, "midi"))
        i += 4;
    else if (s.wordAt (i, "audio"))
        i += 5;
    else
        return false;

    auto j = s.skipSpaces (i);

    // Digits after the word belong to the " 3" number, which needs at least one blank before it.
    if (j < s.size && isPatternDigit (s.data[j]))
    {
        if (j == i)
            return false;

        j = s.skipSpaces (s.skipDigits (j));
    }

    if (s.is (j, '['))
    {
        if (! s.dateAt (j + 1))
            return false;

        // [^\]]* then \]: the bracket closes at the first ']' after the date.
        auto close = j + 1 + kDateLength;
        while (close < s.size && s.data[close] != ']')
            ++close;

        if (close >= s.size)
            return false;

        j = s.skipSpaces (close + 1);
    }

    return j == s.size;
}

/** \[\d{4}-\d{2}-\d{2}\s+\d{6}\] anywhere, case-sensitive. The blanks scanned after one
    candidate's date end before the next '[', so the search stays linear.
*/
bool containsRecordingStamp (const Bytes& s) noexcept
{
    for (size_t i = 0; i < s.size; ++i)
    {
        if (s.data[i] != '[' || ! s.dateAt (i + 1))
            continue;

        const auto blanks = i + 1 + kDateLength;

        if (blanks >= s.size || ! isPatternSpace (s.data[blanks]))
            continue;

        const auto digits = s.skipSpaces (blanks);

        if (s.digitsAt (digits, 6) && s.is (digits + 6, ']'))
            return true;
    }

    return false;
}
} // namespace

juce::String displayName (const RoomTrackState& track)
{
    return track.name.isNotEmpty() ? track.name : "Track " + juce::String ((juce::int64) track.index + 1);
}

bool isDefaultTrackName (const juce::String& name)
{
    if (! name.containsNonWhitespaceChars())
        return true;

    const Bytes bytes { reinterpret_cast<const unsigned char*> (name.toRawUTF8()), name.getNumBytesAsUTF8() };
    return matchesDefaultPattern (bytes) || containsRecordingStamp (bytes);
}

} // namespace tavrin
