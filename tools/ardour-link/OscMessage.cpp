/*
 * Converts between raw OSC datagrams and the plain Message and Argument values, with liblo
 * handling the wire format. decode copies the datagram and checks that it starts with an address
 * path. It then has liblo deserialise the copy and maps each liblo argument to an Argument,
 * passing the address and every string through fromUntrustedUtf8. encode goes the other way: it
 * adds each Argument to a liblo message and serialises it under the address. MessagePtr ties each
 * liblo message to a unique_ptr, so every early return frees it.
 */
#include "OscMessage.h"

#include <lo/lo_lowlevel.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace kelvra::osc
{

namespace
{
struct MessageDeleter
{
    void operator() (lo_message message) const noexcept { lo_message_free (message); }
};

using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

/** The length of a string that ends within `limit` bytes, or -1 when it does not end there. */
ptrdiff_t terminatedLength (const char* text, size_t limit) noexcept
{
    // memchr stops after `limit` bytes, so a buffer without a NUL is never read past the limit;
    // e.g. "/a\0\0" with limit 4 gives 2.
    const auto* end = static_cast<const char*> (std::memchr (text, 0, limit));
    return end != nullptr ? end - text : -1;
}

/** The number of bytes of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot
    start one.
*/
int sequenceLength (unsigned char lead) noexcept
{
    // 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only begin overlong two-byte forms,
    // and leads above 0xf4 would pass U+10FFFF, so all of these give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

bool isValidSequence (const unsigned char* s, int length) noexcept
{
    // The caller has already checked that all `length` bytes lie inside the buffer; each byte
    // after the lead must have the form 10xxxxxx.
    for (int i = 1; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return false;

    // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
    if (length == 3 && s[0] == 0xe0 && s[1] < 0xa0) return false;
    // e.g. ED A0 80 would encode U+D800, a surrogate, so any ED lead with a second byte above 0x9f
    // is refused.
    if (length == 3 && s[0] == 0xed && s[1] > 0x9f) return false;
    if (length == 4 && s[0] == 0xf0 && s[1] < 0x90) return false;
    if (length == 4 && s[0] == 0xf4 && s[1] > 0x8f) return false;
    return true;
}
} // namespace

//==============================================================================
Argument Argument::int32 (std::int32_t value)
{
    // Both integer and real are filled, so a reader that takes the number as a double sees the
    // same value as one that takes it as an int.
    Argument a;
    a.type = Type::int32;
    a.tag = 'i';
    a.integer = value;
    a.real = value;
    return a;
}

Argument Argument::float32 (float value)
{
    Argument a;
    a.type = Type::float32;
    a.tag = 'f';
    a.real = value;
    return a;
}

Argument Argument::string (const juce::String& value)
{
    Argument a;
    a.type = Type::string;
    a.tag = 's';
    a.text = value;
    return a;
}

juce::String Message::typeTags() const
{
    // e.g. two ints and a string give ",iis"; the tag goes through uint8 so a byte above 0x7f does
    // not become a negative code point.
    juce::String tags (",");

    for (const auto& a : arguments)
        tags += juce::String::charToString ((juce::juce_wchar) (juce::uint8) a.tag);

    return tags;
}

//==============================================================================
juce::String fromUntrustedUtf8 (const char* bytes, size_t numBytes)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    juce::MemoryOutputStream clean (numBytes + 8);
    static constexpr unsigned char kReplacement[] = { 0xef, 0xbf, 0xbd };   // U+FFFD

    for (size_t i = 0; i < numBytes;)
    {
        const auto length = sequenceLength (s[i]);

        // A sequence is taken only whole; e.g. a lone 0xc3 at the end fails the bounds check,
        // becomes one U+FFFD, and only that byte is skipped, so the next valid sequence is still
        // read.
        if (length > 0 && i + (size_t) length <= numBytes && isValidSequence (s + i, length))
        {
            clean.write (s + i, (size_t) length);
            i += (size_t) length;
        }
        else
        {
            clean.write (kReplacement, sizeof (kReplacement));
            ++i;
        }
    }

    return juce::String::fromUTF8 (static_cast<const char*> (clean.getData()), (int) clean.getDataSize());
}

bool decode (const void* data, size_t numBytes, Message& result)
{
    // Cleared first so a false return never leaves a half-filled message behind.
    result = {};

    // OSC packets are whole multiples of four bytes, and fewer than four cannot hold an address
    // with its padding.
    if (data == nullptr || numBytes < 4 || numBytes > kMaxDatagramBytes || numBytes % 4 != 0)
        return false;

    // liblo reads the datagram in place and may not be handed const memory.
    juce::HeapBlock<char> copy (numBytes);
    std::memcpy (copy.get(), data, numBytes);

    const auto pathLength = terminatedLength (copy.get(), numBytes);

    if (pathLength <= 0 || copy[0] != '/')
        return false;   // no address, or a bundle ("#bundle"), which Ardour never sends

    int error = 0;
    // The error code is checked as well as the pointer, so either kind of failure from liblo
    // rejects the datagram.
    MessagePtr message (lo_message_deserialise (copy.get(), numBytes, &error));

    if (message == nullptr || error != 0)
        return false;

    result.address = fromUntrustedUtf8 (copy.get(), (size_t) pathLength);

    const auto count = lo_message_get_argc (message.get());
    const char* types = lo_message_get_types (message.get());
    lo_arg** values = lo_message_get_argv (message.get());

    // A negative count or missing arrays leave nothing to read arguments from.
    if (count < 0 || (count > 0 && (types == nullptr || values == nullptr)))
        return false;

    result.arguments.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        Argument a;
        // The raw tag is kept even for types mapped to other, so typeTags still reports what
        // arrived.
        a.tag = types[i];
        const auto* value = values[i];

        switch (types[i])
        {
            case LO_INT32:
                a.type = Argument::Type::int32;
                a.integer = value->i;
                a.real = value->i;
                break;

            case LO_INT64:
                a.type = Argument::Type::int64;
                a.integer = value->h;
                a.real = (double) value->h;
                break;

            case LO_FLOAT:
                a.type = Argument::Type::float32;
                a.real = value->f;
                break;

            case LO_DOUBLE:
                a.type = Argument::Type::float64;
                a.real = value->d;
                break;

            case LO_STRING:
            case LO_SYMBOL:
            {
                // liblo has checked that the string ends inside the datagram it copied.
                const auto* text = &value->s;
                const auto length = terminatedLength (text, numBytes);

                // A string without a NUL rejects the whole message; it is not truncated.
                if (length < 0)
                    return false;

                a.type = Argument::Type::string;
                a.text = fromUntrustedUtf8 (text, (size_t) length);
                break;
            }

            default:
                a.type = Argument::Type::other;
                break;
        }

        result.arguments.push_back (std::move (a));
    }

    return true;
}

juce::MemoryBlock encode (const Message& message)
{
    if (! message.address.startsWithChar ('/'))
        return {};

    MessagePtr m (lo_message_new());

    if (m == nullptr)
        return {};

    for (const auto& a : message.arguments)
    {
        // status starts at -1, so an argument of Type::other, which has no liblo call here, makes
        // the whole encode return empty rather than be dropped.
        int status = -1;

        switch (a.type)
        {
            case Argument::Type::int32:   status = lo_message_add_int32 (m.get(), (std::int32_t) a.integer); break;
            case Argument::Type::int64:   status = lo_message_add_int64 (m.get(), a.integer); break;
            case Argument::Type::float32: status = lo_message_add_float (m.get(), (float) a.real); break;
            case Argument::Type::float64: status = lo_message_add_double (m.get(), a.real); break;
            case Argument::Type::string:  status = lo_message_add_string (m.get(), a.text.toRawUTF8()); break;
            case Argument::Type::other:   break;
        }

        if (status != 0)
            return {};
    }

    size_t size = 0;
    const auto path = message.address.toStdString();
    void* bytes = lo_message_serialise (m.get(), path.c_str(), nullptr, &size);

    if (bytes == nullptr)
        return {};

    // The serialised buffer is copied into the block and then released with free; the size check
    // below uses the size liblo reported.
    juce::MemoryBlock block (bytes, size);
    std::free (bytes);

    if (size > kMaxDatagramBytes)
        return {};

    return block;
}

} // namespace kelvra::osc
