#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavrin
{

/** The process-wide log of recent events, kept in memory only: the 50 newest entries.

    Any thread may log; a recursive lock serialises the appends and the logger takes no other lock,
    so callers may hold their own locks while logging. Meant for rare events, never the audio thread.
*/
class PluginLogger
{
public:
    struct Entry
    {
        juce::String level;
        juce::String message;
        juce::String timestamp;
        juce::var data;
    };

    static constexpr int kMaxEntries = 50;
    static constexpr int kMaxMessageChars = 500;

    static PluginLogger& instance();

    /** Appends an entry, pushing out the oldest when the log is full. The message is cut to its
        first 500 characters; the data is stored as given (shared, not copied).
    */
    void log (const juce::String& level, const juce::String& message, const juce::var& data = {});

    /** `log` with the level "WARNING". */
    void warning (const juce::String& message, const juce::var& data = {});

    /** A copy of the entries, oldest first. */
    std::vector<Entry> getEntries() const;

    void clear();

    /** Local time in ISO 8601 with milliseconds and the UTC offset, e.g. 2024-05-01T15:30:07.250+02:00,
        or ...Z when the local time is UTC.

        The offset is taken from the same conversion that gives the local fields. juce::Time's own
        toISO8601 asks for the offset of a different instant (the UTC fields read as local time),
        which is an hour off for an hour or two around each daylight-saving change.
    */
    static juce::String formatTimestamp (juce::int64 millisSinceEpoch);

private:
    PluginLogger();

    juce::CriticalSection lock;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE (PluginLogger)
};

} // namespace tavrin
