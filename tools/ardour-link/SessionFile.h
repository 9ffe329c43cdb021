#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kelvra::ardour
{

/** A track as Ardour last saved it in the session's .ardour file. */
struct SavedRoute
{
    std::int64_t id = 0;          // Route/@id: Ardour's own id, stable across saves and renames
    juce::String name;
    int order = 0;                // PresentationInfo/@order: the editor's order
    std::uint32_t rgba = 0;       // PresentationInfo/@color, 0xRRGGBBAA; 0 when none was set
    bool hidden = false;

    /** The colour as "room_state" carries it, 0xRRGGBB; 0 when the route has none. */
    std::int32_t colour() const noexcept { return (std::int32_t) (rgba >> 8); }
};

/** The audio and MIDI tracks of a saved session, in the editor's order. */
struct SavedSession
{
    std::vector<SavedRoute> tracks;

    const SavedRoute* byName (const juce::String& name) const noexcept;
    const SavedRoute* byId (std::int64_t id) const noexcept;
};

/** Files larger than this are not read: a session of thousands of tracks is a few MB. */
static constexpr juce::int64 kMaxSessionFileBytes = 64 * 1024 * 1024;

/** Deeper nesting than this is not an Ardour session (they nest about ten levels). */
static constexpr int kMaxSessionXmlDepth = 64;

/** Reads the tracks (not busses, master or monitor) of an Ardour session file. Returns false with
    a reason for a file that is missing, too large, not XML or not a session. Routes without an id
    or a name are skipped.
*/
bool readSessionFile (const juce::File& file, SavedSession& result, juce::String& error);

/** The same from the file's text. */
bool parseSessionXml (const juce::String& text, SavedSession& result, juce::String& error);

/** Ardour 7's configuration folder: $XDG_CONFIG_HOME/ardour7, else ~/.config/ardour7. */
juce::File ardourConfigDirectory();

/** The session folders listed in the configuration's "recent" file, most recent first. */
juce::Array<juce::File> recentSessionFolders (const juce::File& configDirectory);

/** A running Ardour: the GUI (ardour-7...), the headless one (hardour-7...) or a Lua session
    (luasession, behind ardour7-lua).
*/
struct RunningArdour
{
    int pid = 0;
    juce::String program;
    juce::Array<juce::File> paths;   // the absolute paths on its command line
};

/** True for the file names of Ardour's programs that load sessions. */
bool isArdourProgram (const juce::String& fileName);

/** The running Ardours this user can see. */
std::vector<RunningArdour> runningArdours();

/** The running session's file: `<folder>/<snapshot>.ardour` for the first folder that has it,
    looking first at what running Ardour processes were started with, then at the recent sessions.
    OSC tells only the snapshot name. Returns a non-existent file when none is found.
*/
juce::File findSessionFile (const juce::String& snapshotName, const juce::File& configDirectory);

} // namespace kelvra::ardour
