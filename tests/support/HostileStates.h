#pragma once

#include "support/StateBytes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::test
{

/** A "ROOM" tree with two measured tracks, as the room store writes it (values exact in float,
    as the store keeps them). */
inline juce::ValueTree roomWithTracks()
{
    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);

    for (int t = 0; t < 2; ++t)
    {
        juce::ValueTree track ("TRACK");
        track.setProperty ("lomId", juce::String (-1234567890123LL + t), nullptr);
        track.setProperty ("index", t, nullptr);
        track.setProperty ("name", juce::String::fromUTF8 ("Bass \xc3\xa9") + juce::String (t), nullptr);
        track.setProperty ("level", -18.5 - t, nullptr);
        track.setProperty ("centroid", 312.0, nullptr);
        track.setProperty ("low", 60.0, nullptr);
        track.setProperty ("high", 2400.0, nullptr);
        track.setProperty ("stereo", t == 0, nullptr);
        track.setProperty ("corr", 0.75, nullptr);
        track.setProperty ("balance", -0.25, nullptr);
        track.setProperty ("at", "1718000000000", nullptr);
        room.appendChild (track, nullptr);
    }

    return room;
}

inline juce::ValueTree stateTree (const juce::ValueTree& settings, const juce::ValueTree& room, const char* type = "KELVRA")
{
    juce::ValueTree root (type);
    root.setProperty ("version", 1, nullptr);
    if (settings.isValid())
        root.appendChild (settings, nullptr);
    if (room.isValid())
        root.appendChild (room, nullptr);
    return root;
}

/** The bytes of a tree with one more child appended as raw bytes, for children that JUCE
    could not be asked to write. */
inline std::vector<uint8_t> treeBytesOf (const juce::ValueTree& root, const StateBytes& extraChild)
{
    // The root alone ends with its child count, a single zero byte; replace it.
    auto alone = root.createCopy();
    alone.removeAllChildren (nullptr);
    const auto head = treeBytes (alone);
    StateBytes out;
    out.bytes.assign ((const uint8_t*) head.getData(), (const uint8_t*) head.getData() + head.getSize() - 1);
    out.count (root.getNumChildren() + 1);

    for (int c = 0; c < root.getNumChildren(); ++c)
    {
        const auto child = treeBytes (root.getChild (c));
        out.bytes.insert (out.bytes.end(), (const uint8_t*) child.getData(), (const uint8_t*) child.getData() + child.getSize());
    }

    return out.append (extraChild).bytes;
}

inline juce::ValueTree settingsWith (const juce::Identifier& name, const juce::var& value)
{
    juce::ValueTree settings ("SETTINGS");
    settings.setProperty (name, value, nullptr);
    return settings;
}

struct NamedState
{
    std::string name;
    std::vector<uint8_t> bytes;
};

/** Saved states that a host may hand back broken or crafted: none of them may change a
    processor's settings or room, crash it, or cost it much time or memory. valid is a state the
    processor wrote, which some cases cut short. */
inline std::vector<NamedState> hostileStates (const juce::MemoryBlock& valid)
{
    const auto* validBytes = static_cast<const uint8_t*> (valid.getData());

    StateBytes deep;
    deep.name ("KELVRA").count (0).count (1);
    for (int level = 0; level < 40000; ++level)
        deep.name ("a").count (0).count (1);
    deep.name ("a").count (0).count (0);

    // The room of another plug-in's tree must not be taken either.
    const auto other = treeBytes (stateTree (settingsWith ("speed", 2), roomWithTracks(), "OTHER"));

    return {
        { "empty", {} },
        { "40000 levels of nesting", deep.bytes },
        { "14 bytes whose array claims 10^8 elements",
          StateBytes().name ("A").count (1).name ("a").count (6).raw ({ 7 }).count (100000000).bytes },
        { "KELVRA whose array claims 10^8 elements",
          StateBytes().name ("KELVRA").count (1).name ("a").count (6).raw ({ 7 }).count (100000000).bytes },
        { "KELVRA claiming 10^9 children", StateBytes().name ("KELVRA").count (0).count (1000000000).bytes },
        { "KELVRA claiming 10^9 properties", StateBytes().name ("KELVRA").count (1000000000).bytes },
        { "binary value claiming 2 GB", StateBytes().name ("KELVRA").count (1).name ("a").count (0x7fffffff).raw ({ 8 }).bytes },
        { "string value claiming 2 GB", StateBytes().name ("KELVRA").count (1).name ("a").count (0x7fffffff).raw ({ 5, 'x', 0 }).bytes },
        { "truncated by one byte", std::vector<uint8_t> (validBytes, validBytes + valid.getSize() - 1) },
        { "truncated to half", std::vector<uint8_t> (validBytes, validBytes + valid.getSize() / 2) },
        { "another plug-in's tree", std::vector<uint8_t> ((const uint8_t*) other.getData(), (const uint8_t*) other.getData() + other.getSize()) },
        { "unknown value marker", StateBytes().name ("KELVRA").count (1).name ("a").count (3).raw ({ 42, 0, 0 }).count (0).bytes },
        { "size byte of more than four bytes", StateBytes().name ("KELVRA").raw ({ 5, 1, 0, 0, 0, 0 }).count (0).bytes },
        { "invalid UTF-8 name", StateBytes().name ("KELVRA").count (1).name ("\xff\xfe").count (0).count (0).bytes },
        // JUCE would take this room, then write it back shorter than it claims: a project
        // saved after it would not read back.
        { "overlong UTF-8 in a room track",
          treeBytesOf (stateTree (settingsWith ("speed", 2), {}), StateBytes().name ("ROOM").count (0).count (1)
                                                                   .name ("a\xc0\x80" "b").count (0).count (0)) },
    };
}

} // namespace kelvra::test
