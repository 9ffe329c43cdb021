// OSC datagrams read and written through liblo: what Ardour sends, and what nobody should.

#include "ArdourFeedback.h"
#include "OscMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
using kelvra::osc::Argument;
using kelvra::osc::Message;

/** Bytes of an OSC string: the text, a NUL, padded with NULs to a multiple of four. */
std::string oscString (const std::string& text)
{
    std::string s = text;
    s.push_back ('\0');

    while (s.size() % 4 != 0)
        s.push_back ('\0');

    return s;
}

// Most significant byte first, as OSC's int32 requires; 0x01020304 becomes the bytes 01 02 03 04.
std::string bigEndian32 (std::uint32_t v)
{
    return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v };
}

// High 32 bits first, then the low 32, giving OSC's eight-byte big-endian layout.
std::string bigEndian64 (std::uint64_t v)
{
    return bigEndian32 ((std::uint32_t) (v >> 32)) + bigEndian32 ((std::uint32_t) v);
}

// Lets tests pass a std::string, which may hold embedded NULs, straight to the pointer-and-length
// decoder.
bool decode (const std::string& bytes, Message& m)
{
    return kelvra::osc::decode (bytes.data(), bytes.size(), m);
}

TEST (OscMessage, ArdoursListTerminatorWithInt64ArgumentsIsRead)
{
    // ",shhi": JUCE 7's own OSC reader refuses the whole message for the 'h' tags.
    const auto bytes = oscString ("/reply") + oscString (",shhi") + oscString ("end_route_list")
                     + bigEndian64 (48000) + bigEndian64 (480256) + bigEndian32 (0);

    Message m;
    ASSERT_TRUE (decode (bytes, m));
    EXPECT_EQ (m.address, "/reply");
    EXPECT_EQ (m.typeTags(), ",shhi");
    ASSERT_EQ (m.size(), 4);
    EXPECT_EQ (m.arguments[0].text, "end_route_list");
    EXPECT_EQ (m.arguments[1].type, Argument::Type::int64);
    EXPECT_EQ (m.arguments[1].integer, 48000);
    EXPECT_EQ (m.arguments[2].integer, 480256);
    // The last argument stays int32 beside two int64s, so each tag decides its own width: 8 bytes
    // for h, 4 for i.
    EXPECT_EQ (m.arguments[3].type, Argument::Type::int32);
}

TEST (OscMessage, EncodedMessagesDecodeToTheSame)
{
    Message m;
    m.address = "/strip/name";
    // Non-ASCII text checks that strings survive encoding and decoding as UTF-8.
    m.arguments = { Argument::int32 (3), Argument::string (juce::String::fromUTF8 ("Bässe \xf0\x9f\x8e\xb8")) };

    const auto bytes = kelvra::osc::encode (m);
    ASSERT_FALSE (bytes.isEmpty());
    // OSC needs every datagram to be a multiple of four bytes, so padding must cover the address,
    // the tags and the string.
    EXPECT_EQ (bytes.getSize() % 4, 0u);

    Message back;
    ASSERT_TRUE (kelvra::osc::decode (bytes.getData(), bytes.getSize(), back));
    EXPECT_EQ (back.address, m.address);
    EXPECT_EQ (back.typeTags(), ",is");
    EXPECT_EQ (back.arguments[0].integer, 3);
    EXPECT_EQ (back.arguments[1].text, m.arguments[1].text);
}

TEST (OscMessage, AnAddressThatIsNoPathIsNotEncoded)
{
    Message m;
    m.address = "strip/solo";
    // Without the leading slash, encode returns an empty block instead of a message.
    EXPECT_TRUE (kelvra::osc::encode (m).isEmpty());
}

struct MalformedCase
{
    const char* name;
    std::string bytes;
};

TEST (OscMessage, MalformedDatagramsAreRefused)
{
    const auto name = oscString ("/strip/name");

    // Each case breaks one rule: total length, padding, the address terminator or leading slash,
    // bundles, the comma before the tags, arguments shorter than their tags, blob sizes that
    // exceed the data or are negative as int32, unknown tags, and more tags than data.
    const std::vector<MalformedCase> cases {
        { "empty", "" },
        { "three bytes", "/ab" },
        { "not a multiple of four", name + oscString (",i") + "\0\0\0" },
        { "address without its NUL", "/abc" },
        { "no leading slash", oscString ("strip") + oscString (",") },
        { "a bundle", oscString ("#bundle") + bigEndian64 (1) + bigEndian32 (8) + oscString ("/x") + oscString (",") },
        { "type tags without a comma", name + oscString ("is") + bigEndian32 (1) + oscString ("x") },
        { "an int32 cut short", name + oscString (",i") },
        { "an int64 cut short", name + oscString (",h") + bigEndian32 (1) },
        { "a string without its NUL", name + oscString (",s") + "abcd" },
        { "a blob claiming 2^31 bytes", name + oscString (",b") + bigEndian32 (0x7fffffff) + "abcd" },
        { "a blob claiming a negative size", name + oscString (",b") + bigEndian32 (0xfffffff0) },
        { "an unknown type tag", name + oscString (",Q") + bigEndian32 (1) },
        { "more tags than arguments", name + oscString (",iiii") + bigEndian32 (1) },
    };

    for (const auto& c : cases)
    {
        Message m;
        EXPECT_FALSE (decode (c.bytes, m)) << c.name;
    }
}

TEST (OscMessage, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* expectedUtf8;
    };

    // Valid sequences pass unchanged. In these invalid ones, each rejected byte becomes its own
    // replacement character, so a cut-off two-byte tail gives two.
    const std::vector<Case> cases {
        { "plain", "Kick", "Kick" },
        { "two-byte", "B\xc3\xa4ss", "B\xc3\xa4ss" },
        { "four-byte", "\xf0\x9f\x8e\xb8", "\xf0\x9f\x8e\xb8" },
        { "lone continuation byte", "a\x80z", "a\xef\xbf\xbdz" },
        { "cut-off sequence at the end", "ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd" },
        { "overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },
        { "UTF-16 surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
    };

    for (const auto& c : cases)
    {
        const auto text = kelvra::osc::fromUntrustedUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text, juce::String::fromUTF8 (c.expectedUtf8)) << c.name;
        // The result must also pass JUCE's own UTF-8 validity check, not only compare equal.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max())) << c.name;
    }

    // The same inside a datagram: a strip name of arbitrary bytes reads as valid text.
    Message m;
    // The string argument starts with two bytes that never occur in valid UTF-8; the int32 before
    // it shows decoding still lines up.
    ASSERT_TRUE (decode (oscString ("/strip/name") + oscString (",is") + bigEndian32 (1) + oscString ("\xff\xfe Vox"), m));
    EXPECT_EQ (m.arguments[1].text, juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd Vox"));
}

TEST (OscMessage, AnyByteSequenceDecodesOrIsRefusedWithoutHarm)
{
    // Every prefix of a valid message, and every single-byte corruption of it.
    const auto valid = oscString ("/reply") + oscString (",ssiiiiii") + oscString ("AT") + oscString ("Bass")
                     + bigEndian32 (1) + bigEndian32 (2) + bigEndian32 (0) + bigEndian32 (1) + bigEndian32 (3)
                     + bigEndian32 (0);

    // Every truncation, from empty to full length, must return from decode. The result is not
    // checked here, only that decoding finishes.
    for (size_t length = 0; length <= valid.size(); ++length)
    {
        Message m;
        decode (valid.substr (0, length), m);
    }

    // The fixed seed makes the corruptions the same on every run, so a failure repeats.
    juce::Random random (7);

    for (size_t i = 0; i < valid.size(); ++i)
    {
        for (int round = 0; round < 8; ++round)
        {
            auto corrupted = valid;
            // Eight random values per byte position; a value may equal the original byte, leaving
            // the message valid.
            corrupted[i] = (char) random.nextInt (256);
            Message m;

            // Whatever decodes is also handed to Feedback::fromMessage, so odd addresses and tags
            // reach that reader too.
            if (decode (corrupted, m))
                kelvra::ardour::Feedback::fromMessage (m);   // whatever it reads, it reads safely
        }
    }

    // The test passes by running to the end; no result is compared.
    SUCCEED();
}

} // namespace
