#pragma once

#include <juce_core/juce_core.h>

namespace kelvra::analyze
{

/** The Room's session file for --session, read within bounds: a regular file of at most
    kMaxBytes, counted as it is read (a device or a /proc file says nothing true about its
    size), JSON whose objects have at most kMaxObjectMembers members and whose arrays at most
    kMaxTracks elements, checked before the parser sees it. A session that large would not be
    a picture anyone can read anyway. */
struct SessionFile
{
    static constexpr juce::int64 kMaxBytes = 16 * 1024 * 1024;
    static constexpr int kMaxTracks = 1024;
    static constexpr int kMaxObjectMembers = 256;

    /** The file's JSON: an object, or a bare track list made the object's "tracks". False with
        one line in error, naming the file, when it cannot be read, is too large, is no JSON
        within the bounds above, or holds no tracks. Never blocks on a FIFO. */
    static bool read (const juce::File& file, juce::var& session, juce::String& error);
};

} // namespace kelvra::analyze
