#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

/** Holds the "ROOM" subtree of the saved state as an opaque tree: a restore keeps the tree it
    is given, and a save writes it back unchanged. It offers the three operations through which
    the processor persists the room (toState, restoreFrom and onSavedChange), on the message
    thread only.
*/
class OpaqueRoomStore
{
public:
    static constexpr int kVersion = 1;

    OpaqueRoomStore() = default;

    /** Called whenever the content of the "ROOM" subtree may have changed. */
    std::function<void()> onSavedChange;

    /** The "ROOM" tree to save: the last one restored, or an empty one (version 1, no children). */
    juce::ValueTree toState() const
    {
        if (room.isValid())
            return room.createCopy();

        juce::ValueTree empty ("ROOM");
        empty.setProperty ("version", kVersion, nullptr);
        return empty;
    }

    /** Keeps a copy of a valid "ROOM" tree and reports the change; ignores anything else. */
    void restoreFrom (const juce::ValueTree& tree)
    {
        if (! tree.isValid() || ! tree.hasType ("ROOM"))
            return;

        room = tree.createCopy();

        if (onSavedChange)
            onSavedChange();
    }

private:
    juce::ValueTree room;

    JUCE_DECLARE_NON_COPYABLE (OpaqueRoomStore)
};
