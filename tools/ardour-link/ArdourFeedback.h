#pragma once

#include "OscMessage.h"

#include <juce_core/juce_core.h>

namespace kelvra::ardour
{

/** The strip ids Ardour uses are positions from 1; anything beyond this is not a session. */
static constexpr int kMaxStrips = 65536;

/** What one message from Ardour's OSC surface means to the link, after checking every argument's
    type and range. Anything that does not have the expected shape is `ignored`: a datagram from
    Ardour still proves that Ardour is there, but its content is not trusted.
*/
struct Feedback
{
    enum class Kind
    {
        ignored,
        track,          // one "/reply" of a track list: name, ssid, mute, solo
        otherStrip,     // a "/reply" for a bus, the master or another kind of strip
        listEnd,        // "/reply" "end_route_list": the list is complete
        listStale,      // "/strip/list" without arguments: strips were added, removed or moved
        name,           // "/strip/name" ssid name
        mute,           // "/strip/mute" ssid 0|1
        solo,           // "/strip/solo" ssid 0|1
        pan,            // "/strip/pan_stereo_position" ssid v, with pan = 1 - 2v
        select,         // "/strip/select" ssid 0|1: the start of each strip in a dump
        transportPlay,  // "/transport_play" 1
        transportStop,  // "/transport_stop" 1
        heartbeat,      // "/heartbeat"
        sessionName     // "/session_name" name; blank when Ardour closed the session
    };

    Kind kind = Kind::ignored;
    int ssid = 0;
    juce::String text;      // the strip or session name; the strip type of `track` and `otherStrip`
    bool flag = false;      // mute, solo, select; and mute of `track`
    bool solo = false;      // solo of `track`
    float pan = 0.0f;       // -1 (left) .. +1 (right)

    /** Reads one message. */
    static Feedback fromMessage (const osc::Message& message);
};

/** Argument readers that accept only finite numbers (an int or a float, as Ardour sends either)
    and strings of the expected type.
*/
bool numberAt (const osc::Message& message, int index, double& value);
bool ssidAt (const osc::Message& message, int index, int& ssid);
bool switchAt (const osc::Message& message, int index, bool& value);
bool stringAt (const osc::Message& message, int index, juce::String& value);

} // namespace kelvra::ardour
