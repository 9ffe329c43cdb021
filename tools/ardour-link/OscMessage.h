#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kelvra::osc
{

/** One OSC argument, read into plain values. Numbers keep their OSC type, so a reader can tell an
    int from a float where the other side's meaning depends on it.
*/
struct Argument
{
    enum class Type
    {
        int32,
        int64,
        float32,
        float64,
        string,
        other   // blobs, time tags, booleans, nil ...: carried as their type tag only
    };

    Type type = Type::other;
    char tag = 0;
    std::int64_t integer = 0;
    double real = 0.0;
    juce::String text;

    static Argument int32 (std::int32_t value);
    static Argument float32 (float value);
    static Argument string (const juce::String& value);

    bool isNumber() const noexcept { return type != Type::string && type != Type::other; }
};

/** One OSC message: its address and its arguments in order. */
struct Message
{
    juce::String address;
    std::vector<Argument> arguments;

    int size() const noexcept { return (int) arguments.size(); }
    juce::String typeTags() const;
};

/** The largest datagram read or written; an OSC message over UDP cannot be larger. */
static constexpr size_t kMaxDatagramBytes = 65507;

/** Decodes one datagram with liblo, which checks the padding, the type tags and that every
    argument lies inside the datagram. Bundles, empty datagrams and anything malformed return
    false. Strings are read as UTF-8; bytes that are not valid UTF-8 become U+FFFD.
*/
bool decode (const void* data, size_t numBytes, Message& result);

/** Encodes a message with liblo; empty when liblo refuses it (an address that is not an OSC path). */
juce::MemoryBlock encode (const Message& message);

/** Text from bytes that should be UTF-8: invalid sequences become U+FFFD, so the result is always
    valid and every later conversion (JSON, the log) sees well-formed text.
*/
juce::String fromUntrustedUtf8 (const char* bytes, size_t numBytes);

} // namespace kelvra::osc
