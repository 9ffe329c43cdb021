#include "ArdourFeedback.h"

#include <cmath>

namespace kelvra::ardour
{

bool numberAt (const osc::Message& message, int index, double& value)
{
    if (! juce::isPositiveAndBelow (index, message.size()))
        return false;

    const auto& a = message.arguments[(size_t) index];

    if (! a.isNumber() || ! std::isfinite (a.real))
        return false;

    value = a.real;
    return true;
}

bool ssidAt (const osc::Message& message, int index, int& ssid)
{
    double value = 0.0;

    if (! numberAt (message, index, value) || value != std::floor (value) || value < 1.0 || value > kMaxStrips)
        return false;

    ssid = (int) value;
    return true;
}

bool switchAt (const osc::Message& message, int index, bool& value)
{
    double number = 0.0;

    // Buttons are 0 or 1; Ardour sends them as floats or ints depending on the message.
    if (! numberAt (message, index, number) || (number != 0.0 && number != 1.0))
        return false;

    value = number != 0.0;
    return true;
}

bool stringAt (const osc::Message& message, int index, juce::String& value)
{
    if (! juce::isPositiveAndBelow (index, message.size())
        || message.arguments[(size_t) index].type != osc::Argument::Type::string)
        return false;

    value = message.arguments[(size_t) index].text;
    return true;
}

namespace
{
using Kind = Feedback::Kind;

Feedback withKind (Kind kind)
{
    Feedback f;
    f.kind = kind;
    return f;
}

/** "/reply" [type, name, ins, outs, mute, solo, ssid], plus rec for tracks ("AT" audio, "MT" MIDI),
    or the end of the list. */
Feedback fromReply (const osc::Message& m)
{
    Feedback f;
    juce::String first;

    if (! stringAt (m, 0, first))
        return f;

    if (first == "end_route_list")
        return withKind (Kind::listEnd);

    double ins = 0.0, outs = 0.0;

    if (m.size() < 7 || m.size() > 8 || ! stringAt (m, 1, f.text) || ! numberAt (m, 2, ins) || ! numberAt (m, 3, outs)
        || ! switchAt (m, 4, f.flag) || ! switchAt (m, 5, f.solo) || ! ssidAt (m, 6, f.ssid))
        return f;

    // The strip type travels in `text` until the name is moved in below.
    const auto name = f.text;
    f.text = first;
    f.kind = first == "AT" || first == "MT" ? Kind::track : Kind::otherStrip;

    if (f.kind == Kind::track)
        f.text = name;

    return f;
}

/** "/strip/<what>" ssid value. */
Feedback fromStripSwitch (const osc::Message& m, Kind kind)
{
    Feedback f;

    if (m.size() == 2 && ssidAt (m, 0, f.ssid) && switchAt (m, 1, f.flag))
        f.kind = kind;

    return f;
}

/** A global flag such as "/transport_play" 1; only the rising edge means something. */
Feedback fromGlobalSwitch (const osc::Message& m, Kind kind)
{
    bool on = false;
    return m.size() == 1 && switchAt (m, 0, on) && on ? withKind (kind) : Feedback();
}
} // namespace

Feedback Feedback::fromMessage (const osc::Message& m)
{
    const auto& a = m.address;

    if (a == "/reply")
        return fromReply (m);

    if (a == "/strip/list")
        return m.size() == 0 ? withKind (Kind::listStale) : Feedback();

    if (a == "/strip/name")
    {
        Feedback f;

        // The query form answers without the ssid; only the form with it names a strip.
        if (m.size() == 2 && ssidAt (m, 0, f.ssid) && stringAt (m, 1, f.text))
            f.kind = Kind::name;

        return f;
    }

    if (a == "/strip/mute")
        return fromStripSwitch (m, Kind::mute);

    if (a == "/strip/solo")
        return fromStripSwitch (m, Kind::solo);

    if (a == "/strip/select")
        return fromStripSwitch (m, Kind::select);

    if (a == "/strip/pan_stereo_position")
    {
        Feedback f;
        double v = 0.0;

        // Only a float is a position: with an int, Ardour echoes what it was sent and ignores it.
        if (m.size() == 2 && ssidAt (m, 0, f.ssid) && m.arguments[1].type == osc::Argument::Type::float32
            && numberAt (m, 1, v))
        {
            f.kind = Kind::pan;
            f.pan = (float) juce::jlimit (-1.0, 1.0, 1.0 - 2.0 * v);
        }

        return f;
    }

    if (a == "/transport_play")
        return fromGlobalSwitch (m, Kind::transportPlay);

    if (a == "/transport_stop")
        return fromGlobalSwitch (m, Kind::transportStop);

    if (a == "/heartbeat")
        return withKind (Kind::heartbeat);

    if (a == "/session_name")
    {
        Feedback f;

        if (m.size() == 1 && stringAt (m, 0, f.text))
            f.kind = Kind::sessionName;

        return f;
    }

    return {};
}

} // namespace kelvra::ardour
