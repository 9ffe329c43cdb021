/*
 * Carries out the id and colour rules documented on TrackIdentity. resolve matches a new list of
 * names against the previous list in several passes. Names still unmatched get an id from
 * idsByName, or from _newId, which tries the saved session and then a name hash. The outcome goes
 * into idsByName through _remember, and noteRename records single renames between lists. colourOf
 * prefers the saved file's colour and otherwise caches a hash-derived colour per id in
 * derivedColours. Both maps are cleared together when idsByName would pass kMaxRemembered.
 */
#include "TrackIdentity.h"

#include <algorithm>
#include <cmath>

namespace kelvra::ardour
{

namespace
{
constexpr std::int64_t kNoId = 0;

std::uint64_t fnv1a (const juce::String& text) noexcept
{
    // 64-bit FNV-1a over the name's UTF-8 bytes, so a name hashes the same in every run of the
    // link.
    std::uint64_t hash = 0xcbf29ce484222325ull;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= (std::uint8_t) *p;
        hash *= 0x100000001b3ull;
    }

    return hash;
}

bool contains (const std::vector<std::int64_t>& ids, std::int64_t id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}
} // namespace

std::int64_t TrackIdentity::idFromName (const juce::String& name)
{
    // Masking to 40 bits keeps each derived id between 2^48 and 2^48 + 2^40 - 1.
    return kDerivedIdBase + (std::int64_t) (fnv1a (name) & 0xffffffffffull);
}

std::int32_t TrackIdentity::colourFromName (const juce::String& name)
{
    // Hue from the name; saturation and value fixed, so every derived colour is clear and none is
    // grey (which would have no hue for the scene to use).
    static constexpr double kSaturation = 0.62, kValue = 0.86;
    // The hash gives a hue of 0 to 359 degrees, and dividing by 60 gives the sector 0 to 5.98;
    // e.g. hue 0: chroma 0.5332, x 0, m 0.3268, so red is 0.86·255 = 219 and green and blue are
    // 83, giving 0xDB5353.
    const auto hue = (double) (fnv1a (name) % 360) / 60.0;
    const auto chroma = kValue * kSaturation;
    const auto x = chroma * (1.0 - std::abs (std::fmod (hue, 2.0) - 1.0));
    const auto m = kValue - chroma;

    double r = 0, g = 0, b = 0;

    // Truncating the sector gives 0 to 5, so the default case handles sector 5.
    switch ((int) hue)
    {
        case 0:  r = chroma; g = x; break;
        case 1:  r = x; g = chroma; break;
        case 2:  g = chroma; b = x; break;
        case 3:  g = x; b = chroma; break;
        case 4:  r = x; b = chroma; break;
        default: r = chroma; b = x; break;
    }

    auto byte = [m] (double c) { return (std::int32_t) juce::jlimit (0, 255, (int) std::lround ((c + m) * 255.0)); };
    return (byte (r) << 16) | (byte (g) << 8) | byte (b);
}

void TrackIdentity::setSavedSession (SavedSession session)
{
    saved = std::move (session);
}

std::int64_t TrackIdentity::_newId (const juce::String& name, const std::vector<std::int64_t>& taken) const
{
    // An id is taken when it is already in the list being built, or when idsByName gives it to a
    // different name.
    auto inUse = [&] (std::int64_t id)
    {
        if (contains (taken, id))
            return true;

        // An id the link gave another name earlier stays that name's.
        for (const auto& [otherName, otherId] : idsByName)
            if (otherId == id && otherName != name)
                return true;

        return false;
    };

    // The saved session's own id is used only when it is free.
    if (const auto* route = saved.byName (name); route != nullptr && ! inUse (route->id))
        return route->id;

    auto id = idFromName (name);

    // On a clash the id moves up by one until free; e.g. two names whose hashes give the same id
    // get that id and the next one.
    while (inUse (id))
        ++id;

    return id;
}

std::vector<std::int64_t> TrackIdentity::resolve (const std::vector<Known>& previous, const std::vector<juce::String>& names,
                                                  const NameLog& namesSeen)
{
    // kNoId (0) marks a name still without an id; saved ids are never 0 and derived ids are at
    // least 2^48.
    std::vector<std::int64_t> ids (names.size(), kNoId);
    std::vector<bool> previousMatched (previous.size(), false);

    auto matchPrevious = [&] (size_t p, size_t n)
    {
        ids[n] = previous[p].id;
        previousMatched[p] = true;
    };

    // 1. The same name.
    for (size_t n = 0; n < names.size(); ++n)
    {
        for (size_t p = 0; p < previous.size(); ++p)
        {
            // Each previous entry is matched at most once, and a name takes the first unmatched
            // entry with that name.
            if (! previousMatched[p] && previous[p].name == names[n])
            {
                matchPrevious (p, n);
                break;
            }
        }
    }

    // 2. Renamed: the names that arrived for the old position, oldest first.
    for (size_t p = 0; p < previous.size(); ++p)
    {
        if (previousMatched[p])
            continue;

        for (const auto& [ssid, seen] : namesSeen)
        {
            // Positions in namesSeen count from 1 while p counts from 0, so ssid p + 1 is the old
            // track's position.
            if (ssid != (int) p + 1)
                continue;

            const auto it = std::find (names.begin(), names.end(), seen);

            // Only a name that has no id yet in this list can take the old track's id.
            if (it != names.end() && ids[(size_t) (it - names.begin())] == kNoId)
            {
                matchPrevious (p, (size_t) (it - names.begin()));
                break;
            }
        }
    }

    // 3. As many left on both sides: paired in order.
    std::vector<size_t> previousLeft, namesLeft;

    for (size_t p = 0; p < previous.size(); ++p)
        if (! previousMatched[p])
            previousLeft.push_back (p);

    for (size_t n = 0; n < names.size(); ++n)
        if (ids[n] == kNoId)
            namesLeft.push_back (n);

    // Pairing happens only when both counts are equal and not zero; e.g. one old track left
    // against two new names pairs nothing, and both names go on to the later steps.
    if (! previousLeft.empty() && previousLeft.size() == namesLeft.size())
        for (size_t k = 0; k < namesLeft.size(); ++k)
            matchPrevious (previousLeft[k], namesLeft[k]);

    // 4.-6. Known from before, from the file, or derived.
    for (size_t n = 0; n < names.size(); ++n)
    {
        if (ids[n] != kNoId)
            continue;

        const auto known = idsByName.find (names[n]);

        // A remembered id is reused only if no other name in this list already holds it.
        if (known != idsByName.end() && ! contains (ids, known->second))
            ids[n] = known->second;
        else
            ids[n] = _newId (names[n], ids);
    }

    // Recording the whole list lets step 4 find these names in any later list.
    _remember (names, ids);
    return ids;
}

void TrackIdentity::noteRename (std::int64_t id, const juce::String& newName)
{
    _remember ({ newName }, { id });
}

void TrackIdentity::_remember (const std::vector<juce::String>& names, const std::vector<std::int64_t>& ids)
{
    // Bounded: a flood of made-up names must not grow the link without end.
    if (idsByName.size() + names.size() > kMaxRemembered)
    {
        idsByName.clear();
        derivedColours.clear();
    }

    for (size_t n = 0; n < names.size(); ++n)
        idsByName[names[n]] = ids[n];
}

std::int32_t TrackIdentity::colourOf (std::int64_t id, const juce::String& name)
{
    // The saved id is tried first because it survives renames; the name is the fallback.
    const auto* route = saved.byId (id);

    if (route == nullptr)
        route = saved.byName (name);

    if (route != nullptr && route->colour() != 0)
        return route->colour();

    const auto derived = derivedColours.find (id);

    if (derived != derivedColours.end())
        return derived->second;

    // Cached per id, so a track renamed later keeps the colour derived from its first name.
    return derivedColours[id] = colourFromName (name);
}

} // namespace kelvra::ardour
