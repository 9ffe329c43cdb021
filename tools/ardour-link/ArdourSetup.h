#pragma once

#include <juce_core/juce_core.h>

namespace kelvra::ardour
{

/** Switches on Ardour's OSC control surface for the link, while Ardour is not running.

    - Ardour's configuration ("config" in its configuration folder): the surface "Open Sound
      Control (OSC)" active, on the given port. The file is backed up first; a missing file is
      created with only these settings.
    - Every saved session Ardour lists as recent: a session stores the surface's state of its own,
      which wins over the configuration when the session is opened, and every session saved while
      the surface was off keeps it off. Those are switched on as well, each file backed up first.

    Only the attribute or element concerned is changed; the rest of each file stays byte for byte.
*/
struct ArdourSetup
{
    static constexpr const char* kProtocolName = "Open Sound Control (OSC)";

    /** What was done, or why not: one line each, for the user. */
    struct Result
    {
        bool succeeded = false;
        juce::StringArray lines;
    };

    /** Refuses while `ardourIsRunning`: Ardour writes its configuration when it quits. */
    static Result run (const juce::File& configDirectory, int oscPort, bool ardourIsRunning);

    /** The configuration text with the surface on at `oscPort`. False when the text is not an
        Ardour configuration.
    */
    static bool enableInConfig (const juce::String& text, int oscPort, juce::String& result);

    /** The session text with its OSC surface switched on. False when there is nothing to change
        (no OSC node, or already on) or the text is not a session.
    */
    static bool enableInSession (const juce::String& text, juce::String& result);

    /** A new configuration with only the surface's settings. */
    static juce::String freshConfig (int oscPort);
};

} // namespace kelvra::ardour
