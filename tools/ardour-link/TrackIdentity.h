#pragma once

#include "SessionFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kelvra::ardour
{

/** Gives each of Ardour's tracks the id and colour that "room_state" carries ("lom_id", "color").

    Ardour's OSC surface names a track only by its position (the ssid), which changes whenever
    tracks are added, removed or moved. The id of a track is therefore worked out each time the
    list is read again, from what the link saw in between:

    1. a name that was already listed keeps its id (Ardour keeps track names unique);
    2. a track that was renamed keeps its id: the names that arrived for its old position since the
       last list are tried in the order they came, and the first one that is new in the list is
       the track's new name;
    3. if as many old tracks as new names are left unmatched, they are paired in order (a rename
       whose message was lost);
    4. a name the link has given an id before, in its whole life, gets that id back while no other
       track holds it (Ardour restarted, or a removal was undone);
    5. otherwise Ardour's own route id from the saved session file, when the file has a track of
       that name whose id is free;
    6. otherwise an id derived from the name, in a range that Ardour's ids never reach.

    A track's colour is its colour in the session file (by id, else by name) when the file gives
    one; otherwise one derived from the name it had when it was first seen, which it keeps.
*/
class TrackIdentity
{
public:
    /** A track of the previous list: its name and id, at its position. */
    struct Known
    {
        juce::String name;
        std::int64_t id = 0;
    };

    /** Names seen for a position (ssid, from 1) since the previous list, oldest first. */
    using NameLog = std::vector<std::pair<int, juce::String>>;

    /** Ids from names start here; Ardour's own ids are a session's count of objects. */
    static constexpr std::int64_t kDerivedIdBase = (std::int64_t) 1 << 48;

    /** The ids of `names`, a new list in order. */
    std::vector<std::int64_t> resolve (const std::vector<Known>& previous, const std::vector<juce::String>& names,
                                       const NameLog& namesSeen);

    /** A rename the link accepted between two lists. */
    void noteRename (std::int64_t id, const juce::String& newName);

    /** The colour for "room_state", 0xRRGGBB. */
    std::int32_t colourOf (std::int64_t id, const juce::String& name);

    /** The saved session to take ids and colours from; empty when there is none. */
    void setSavedSession (SavedSession session);
    const SavedSession& getSavedSession() const noexcept { return saved; }

    /** A clear, mid-bright colour whose hue comes from the name. */
    static std::int32_t colourFromName (const juce::String& name);

    /** kDerivedIdBase plus 40 bits of a hash of the name. */
    static std::int64_t idFromName (const juce::String& name);

    /** How many names the link remembers before it starts again from the current list. */
    static constexpr size_t kMaxRemembered = 100000;

private:
    void _remember (const std::vector<juce::String>& names, const std::vector<std::int64_t>& ids);
    std::int64_t _newId (const juce::String& name, const std::vector<std::int64_t>& taken) const;

    SavedSession saved;
    std::map<juce::String, std::int64_t> idsByName;     // every name given an id in this link's life
    std::map<std::int64_t, std::int32_t> derivedColours;
};

} // namespace kelvra::ardour
