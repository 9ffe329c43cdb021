/*
 * Tests for the bridge's protocol helpers: the nesting-depth guard, envelope parsing, the
 * length-prefixed frame decoder and encoder, Unicode cleanup of strings read from and written to a
 * peer, and the quick scan of an envelope's type. Each test pushes hand-built byte strings through
 * these helpers, usually as a table of named cases, and checks the results. The
 * anonymous-namespace helpers build the inputs: repeated text, texts holding exact bytes, and
 * frames whose header carries the body's byte count. A separate strict UTF-8 checker judges the
 * output without relying on the code under test.
 */
#include "bridge/BridgeProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using tavrin::BridgeMessage;
using tavrin::bridge::BridgeFrameDecoder;
using Status = BridgeFrameDecoder::Status;

// Builds piece repeated times over; the reserve keeps the inputs below, some hundreds of thousands
// of bytes long, from reallocating as they grow.
std::string repeat (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

/** A text holding exactly these bytes, as the frame decoder builds it from a body. */
juce::String textOfBytes (const std::string& bytes)
{
    // The trailing zero terminates the buffer, but the text is bounded by the end pointer at
    // bytes.size(), so the zero is never part of it and invalid or zero bytes in the middle stay
    // in place.
    std::vector<char> buffer (bytes.begin(), bytes.end());
    buffer.push_back (0);
    return juce::String (juce::CharPointer_UTF8 (buffer.data()), juce::CharPointer_UTF8 (buffer.data() + bytes.size()));
}

// Unlike encodeFrame, this frames raw bytes, so tests can put invalid UTF-8, a leading zero byte
// or an empty body on the wire.
std::string frameBytes (const std::string& body)
{
    std::string out (4, '\0');
    tavrin::bridge::writeLength ((std::uint32_t) body.size(), reinterpret_cast<std::uint8_t*> (out.data()));
    return out + body;
}
} // namespace

//==============================================================================
struct NestingCase
{
    const char* name;
    std::string text;
    // The expected result of exceedsNestingDepth for this text.
    bool tooDeep;
};

TEST (BridgeNesting, DepthIsCountedOnlyOutsideStringsAsJuceJsonReadsThem)
{
    // Gives depth opening brackets, then as many closing ones; deepArray (2) is "[[]]", two levels
    // deep.
    const auto deepArray = [] (int depth) { return repeat ("[", depth) + repeat ("]", depth); };

    // The bound is 256 levels. The mixed case is 128 repeats of {"a":[ (256 levels) plus an
    // innermost {} for 257. The sibling case never goes past 200 because each array closes before
    // the next one opens. In the last case, the depth is floored at zero, so 500 early closers do
    // not offset the 257 that follow.
    const std::vector<NestingCase> cases {
        { "256 arrays: at the bound", deepArray (256), false },
        { "257 arrays: one over", deepArray (257), true },
        { "objects and arrays mixed, 257 deep", repeat ("{\"a\":[", 128) + "{}" + repeat ("]}", 128), true },
        { "siblings do not add up", repeat (deepArray (200) + ",", 50), false },
        { "brackets inside a string", "{\"name\":\"" + repeat ("[{", 5000) + "\"}", false },
        { "escaped quote keeps the string open", "[\"\\\"" + repeat ("[", 300) + "\"]", false },
        { "single-quoted string, as juce::JSON accepts", "['" + repeat ("[", 300) + "']", false },
        { "apostrophe inside a double-quoted string", "[\"it's\"," + deepArray (300) + "]", true },
        { "overlong UTF-8 quote ends the string as the parser sees it", "[\"a\xC0\xA2," + repeat ("[", 300), true },
        { "unterminated string", "[\"" + repeat ("[", 300), false },
        { "closing brackets first do not go negative", repeat ("]", 500) + deepArray (257), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tavrin::bridge::exceedsNestingDepth (textOfBytes (c.text)), c.tooDeep) << c.name;
}

TEST (BridgeNesting, ParsingDeepInputNeitherCrashesNorAccepts)
{
    // Each of these would overflow the stack inside juce::JSON::parse; a scan that missed the
    // overlong quote (a byte-wise one) would let the last one through.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "1 MiB of nested brackets", repeat ("[", 524288) + repeat ("]", 524288) },
        { "deep payload in a valid envelope", "{\"type\":\"room_state\",\"payload\":" + repeat ("[", 200000) + repeat ("]", 200000) + "}" },
        { "deep array behind an overlong quote", "[\"a\xC0\xA2," + repeat ("[", 200000) + repeat ("]", 200001) },
    };

    // Both entry points must refuse these texts, not just the envelope parse.
    for (const auto& [name, text] : cases)
    {
        BridgeMessage message;
        juce::var parsed;
        EXPECT_FALSE (BridgeMessage::parse (textOfBytes (text), message)) << name;
        EXPECT_FALSE (tavrin::bridge::parseJson (textOfBytes (text), parsed)) << name;
    }
}

//==============================================================================
struct EnvelopeCase
{
    const char* body;
    bool accepted;
    const char* type;
    const char* id;
    // Compared as juce::JSON::toString output on one line, which puts a space after each colon and
    // comma.
    const char* payloadJson;   // nullptr: the payload is void
};

// A non-string type, a missing type, a top-level array or a truncated body rejects the message. A
// numeric id such as 7 is accepted but leaves id empty, since only a string id is kept.
TEST (BridgeEnvelope, TypeMustBeAStringIdOnlyWhenAString)
{
    const std::vector<EnvelopeCase> cases {
        { R"({"type":"room_state","id":"r1","payload":{"tracks":[]}})", true, "room_state", "r1", R"({"tracks": []})" },
        { R"({"type":"ack","id":7})", true, "ack", "", nullptr },
        { R"({"type":"pong","payload":[1,2]})", true, "pong", "", "[1, 2]" },
        { R"({"type":5,"payload":{}})", false, "", "", nullptr },
        { R"({"type":null})", false, "", "", nullptr },
        { R"({"payload":{}})", false, "", "", nullptr },
        { R"([{"type":"room_state"}])", false, "", "", nullptr },
        { R"({"type":"room_state")", false, "", "", nullptr },
        { "not json at all", false, "", "", nullptr },
    };

    for (const auto& c : cases)
    {
        BridgeMessage message;
        ASSERT_EQ (BridgeMessage::parse (c.body, message), c.accepted) << c.body;

        if (! c.accepted)
            continue;

        EXPECT_EQ (message.type, juce::String (c.type)) << c.body;
        EXPECT_EQ (message.id, juce::String (c.id)) << c.body;

        // A body with no payload key leaves the payload void.
        if (c.payloadJson == nullptr)
            EXPECT_TRUE (message.payload.isVoid()) << c.body;
        else
            EXPECT_EQ (juce::JSON::toString (message.payload, true), juce::String (c.payloadJson)) << c.body;
    }
}

TEST (BridgeFraming, EncodedFrameCarriesTheUtf8ByteCountBigEndian)
{
    // The body is 9 ASCII bytes, two 2-byte é and a t, then "} for 16 bytes; adding 246 x makes
    // 262, which is 0x106, so the header reads 00 00 01 06.
    const auto body = juce::String::fromUTF8 ("{\"name\":\"\xc3\xa9t\xc3\xa9\"}") + juce::String::repeatedString ("x", 246);
    const auto frame = tavrin::bridge::encodeFrame (body);
    const auto* bytes = static_cast<const std::uint8_t*> (frame.getData());

    ASSERT_EQ (frame.getSize(), 4u + 262u) << "two 2-byte characters count as 4 bytes";
    EXPECT_EQ (bytes[0], 0);
    EXPECT_EQ (bytes[1], 0);
    EXPECT_EQ (bytes[2], 1);
    EXPECT_EQ (bytes[3], 6);
    EXPECT_EQ (std::memcmp (bytes + 4, body.toRawUTF8(), 262), 0);
}

TEST (BridgeFraming, AnyChunkingOfAStreamGivesTheSameMessages)
{
    const std::vector<std::string> bodies {
        R"({"type":"room_state","seq":1})",
        "{\"type\":\"track_renamed\",\"name\":\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\"}",
        "{\"type\":\"x\",\"pad\":\"" + repeat ("y", 5000) + "\"}",
    };

    std::string stream;
    for (const auto& body : bodies)
        stream += frameBytes (body);

    // Sizes 1 to 7 split the 4-byte headers across feeds. 4096 splits only the 5000-byte pad body.
    // The last size delivers the whole stream in one feed.
    for (size_t chunk : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 5, (size_t) 7, (size_t) 4096, stream.size() })
    {
        BridgeFrameDecoder decoder;
        std::vector<juce::String> decoded;

        for (size_t pos = 0; pos < stream.size();)
        {
            // The final chunk can be shorter than chunk.
            const auto n = (int) std::min (chunk, stream.size() - pos);
            int offset = 0;

            // feed returns how many bytes it consumed and can stop where a message ends, so the
            // rest of the chunk is fed again. Each ready message is taken before any more bytes go
            // in.
            while (offset < n)
            {
                Status status;
                offset += decoder.feed (stream.data() + pos + (size_t) offset, n - offset, status);
                ASSERT_NE (status, Status::failed) << "chunk " << chunk;

                if (status == Status::messageReady)
                    decoded.push_back (decoder.takeMessage());
            }

            pos += (size_t) n;
        }

        ASSERT_EQ (decoded.size(), bodies.size()) << "chunk " << chunk;
        for (size_t i = 0; i < bodies.size(); ++i)
            EXPECT_EQ (decoded[i], juce::String::fromUTF8 (bodies[i].data(), (int) bodies[i].size())) << "chunk " << chunk << ", message " << i;
        // After the last body, the decoder must sit between frames.
        EXPECT_FALSE (decoder.isMidMessage());
    }
}

struct HeaderCase
{
    const char* name;
    std::string bytes;
    Status expected;
};

// Bodies up to 1048576 bytes pass, and 1048577 fails as soon as the header is read. A zero length
// or a leading zero byte fails. Invalid UTF-8 is left for later stages, so it still comes out as a
// message.
TEST (BridgeFraming, LengthAndBodyLimits)
{
    const std::vector<HeaderCase> cases {
        { "length 0", frameBytes (""), Status::failed },
        { "length 1048577, failing on the header alone", std::string ("\x00\x10\x00\x01", 4), Status::failed },
        { "length 0xFFFFFFFF", std::string ("\xff\xff\xff\xff", 4), Status::failed },
        { "body starting with a zero byte", frameBytes (std::string ("\0{}", 3)), Status::failed },
        { "invalid UTF-8 is still a message", frameBytes ("{\"a\":\"\xff\xfe\xc0\"}"), Status::messageReady },
        { "one byte", frameBytes ("x"), Status::messageReady },
        { "exactly 1048576 bytes", frameBytes (repeat ("z", 1048576)), Status::messageReady },
    };

    for (const auto& c : cases)
    {
        BridgeFrameDecoder decoder;
        Status status;
        decoder.feed (c.bytes.data(), (int) c.bytes.size(), status);
        EXPECT_EQ (status, c.expected) << c.name;
        // Whether it failed or holds a ready message, the decoder asks for no more bytes until the
        // message is taken.
        EXPECT_EQ (decoder.getBytesWanted(), 0) << c.name;
    }
}

// The frame is a 4-byte header plus "{}", six bytes. Each of the first five bytes, including those
// after the header is complete, leaves the decoder mid-message.
TEST (BridgeFraming, MidMessageFromTheFirstHeaderByteUntilTheBodyEnds)
{
    const auto stream = frameBytes ("{}");
    BridgeFrameDecoder decoder;
    Status status;

    EXPECT_FALSE (decoder.isMidMessage());

    for (size_t i = 0; i + 1 < stream.size(); ++i)
    {
        decoder.feed (stream.data() + i, 1, status);
        EXPECT_TRUE (decoder.isMidMessage()) << "after byte " << i;
    }

    decoder.feed (stream.data() + stream.size() - 1, 1, status);
    EXPECT_EQ (status, Status::messageReady);
    EXPECT_FALSE (decoder.isMidMessage());
    EXPECT_EQ (decoder.takeMessage(), "{}");
    // After the message is taken, the decoder waits for a fresh 4-byte header.
    EXPECT_EQ (decoder.getBytesWanted(), 4) << "ready for the next header";
}

//==============================================================================
namespace
{
/** Strict UTF-8, written out here so as not to lean on the code under test: every sequence
    shortest, no surrogates, nothing above U+10FFFF. */
bool isStrictUtf8 (const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto b = (unsigned char) bytes[i];
        int extra = 0;
        std::uint32_t c = 0, lowest = 0;

        // The lead byte sets the number of continuation bytes, the payload bits it carries and the
        // lowest code point that needs this length.
        if (b < 0x80)                { ++i; continue; }
        else if ((b & 0xe0) == 0xc0) { extra = 1; c = b & 0x1fu; lowest = 0x80; }
        else if ((b & 0xf0) == 0xe0) { extra = 2; c = b & 0x0fu; lowest = 0x800; }
        else if ((b & 0xf8) == 0xf0) { extra = 3; c = b & 0x07u; lowest = 0x10000; }
        else                         return false;

        // The whole sequence must fit before the end; a lead byte near the end with too few bytes
        // after it is rejected.
        if (i + (size_t) extra >= bytes.size())
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            // Each continuation byte adds six bits. For F0 9F 98 80, c builds up to 0x1F600, which
            // is at least 0x10000, so the sequence is accepted.
            c = (c << 6) | (next & 0x3fu);
        }

        // c < lowest rejects overlong forms: C0 AF yields 0x2F, below 0x80. Surrogates are
        // rejected too, and so is anything above U+10FFFF, such as what F7 BF BF BF builds.
        if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;

        i += 1 + (size_t) extra;
    }

    return true;
}

std::string bytesOf (const juce::String& text)
{
    // Takes the exact UTF-8 byte count, so a character that JUCE holds is never cut short.
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** A JSON string literal of exactly these bytes, as a peer may put them on the wire. */
std::string stringMessage (const std::string& literalBytes)
{
    // The literal appears both as the value of "name" and as the third key, so one parse checks
    // how values and keys are decoded.
    return "{\"type\":\"track_renamed\",\"name\":\"" + literalBytes + "\",\"" + literalBytes + "\":1}";
}
} // namespace

struct UnicodeCase
{
    const char* name;
    std::string literal;     // what stands between the quotes on the wire
    std::string expected;    // the UTF-8 of the string read
};

// A lone or misordered surrogate, whether escaped or sent as raw 3-byte CESU-8, becomes U+FFFD. A
// valid pair in either form becomes the single 4-byte character it encodes.
TEST (BridgeUnicode, StringsReadFromAPeerAreValidUnicodeKeysIncluded)
{
    const std::string replacement = "\xef\xbf\xbd";   // U+FFFD

    const std::vector<UnicodeCase> cases {
        { "plain ASCII", "Kick", "Kick" },
        { "an escaped pair: the one character it encodes", "\\ud83d\\ude00", "\xf0\x9f\x98\x80" },
        { "a lone high surrogate", "a\\ud800b", "a" + replacement + "b" },
        { "a lone low surrogate", "\\udc00", replacement },
        { "low before high", "\\udc00\\ud800", replacement + replacement },
        { "high, then an ordinary escape", "\\ud800\\u0041", replacement + "A" },
        { "a high surrogate at the end", "x\\udbff", "x" + replacement },
        { "a surrogate as raw CESU-8 bytes", "\xed\xa0\x80", replacement },
        { "a raw CESU-8 pair", "\xed\xa0\xbd\xed\xb8\x80", "\xf0\x9f\x98\x80" },
        { "raw UTF-8 kept as it is", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93" },
        { "an escaped BMP character", "\\u00e9", "\xc3\xa9" },
    };

    for (const auto& c : cases)
    {
        juce::var message;
        ASSERT_TRUE (tavrin::bridge::parseJson (textOfBytes (stringMessage (c.literal)), message)) << c.name;

        const auto name = bytesOf (message["name"].toString());
        EXPECT_EQ (name, c.expected) << c.name;
        EXPECT_TRUE (isStrictUtf8 (name)) << c.name;

        // Properties keep insertion order: type, name, then the literal key at index 2.
        const auto& properties = message.getDynamicObject()->getProperties();
        ASSERT_EQ (properties.size(), 3) << c.name;
        EXPECT_EQ (bytesOf (properties.getName (2).toString()), c.expected) << c.name << ": the key";
    }
}

TEST (BridgeUnicode, RawBytesThatAreNotUtf8ReadAsValidText)
{
    // Bytes the JSON reader turns into characters of its own: whatever it makes of them, what
    // comes out is valid. A stray continuation byte it reads as a terminator, which ends the text
    // inside a string: that message is not read at all, like any other broken JSON.
    const std::vector<std::pair<std::string, bool>> cases {
        { "\xff\xfe", true },
        { "\xc0\xaf", true },
        { "\xf7\xbf\xbf\xbf", true },
        { "\xe2\x9c", true },
        { "\x80\x80\x80", false },
    };

    for (const auto& [raw, readable] : cases)
    {
        const auto hex = juce::String::toHexString (raw.data(), (int) raw.size());
        juce::var message;
        // A stray continuation byte ends the text inside a string, so that message must fail to
        // parse; all other cases must parse to valid text.
        ASSERT_EQ (tavrin::bridge::parseJson (textOfBytes (stringMessage (raw)), message), readable) << hex;

        if (readable)
        {
            EXPECT_TRUE (isStrictUtf8 (bytesOf (message["name"].toString()))) << hex;
            EXPECT_TRUE (tavrin::bridge::isValidUnicode (message["name"].toString())) << hex;
        }
    }

    // An encoded surrogate and a lone FF are invalid. toValidUnicode swaps each bad byte for
    // U+FFFD, so a FF z becomes a, EF BF BD, z.
    EXPECT_FALSE (tavrin::bridge::isValidUnicode (textOfBytes ("\xed\xa0\x80")));
    EXPECT_FALSE (tavrin::bridge::isValidUnicode (textOfBytes ("\xff")));
    EXPECT_TRUE (tavrin::bridge::isValidUnicode (textOfBytes ("\xf0\x9f\x98\x80")));
    EXPECT_EQ (bytesOf (tavrin::bridge::toValidUnicode (textOfBytes ("a\xffz"))), "a\xef\xbf\xbdz");
}

struct JsonLineCase
{
    const char* name;
    juce::String value;
    const char* expectedJson;
};

TEST (BridgeUnicode, JsonLinesArePlainAsciiAndValidJsonWhateverTheStringsHold)
{
    const std::vector<JsonLineCase> cases {
        { "a character above U+FFFF: an escaped pair", textOfBytes ("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")" },
        { "a lone surrogate made by the program", textOfBytes ("a\xed\xa0\x80z"), R"("a\ufffdz")" },
        { "a CESU-8 pair made by the program stays a pair", textOfBytes ("\xed\xa0\xbd\xed\xb8\x80"), R"("\ud83d\ude00")" },
        { "U+0007, which JUCE writes as \\a", juce::String::charToString (7), R"("\u0007")" },
        { "an escaped backslash before a u is not an escape", "\\ud800", R"("\\ud800")" },
        { "quotes and line breaks", "say \"hi\"\n", R"("say \"hi\"\n")" },
    };

    for (const auto& c : cases)
    {
        // The check below allows only printable ASCII from space to tilde, so line breaks, control
        // characters and every non-ASCII character must come out as escapes.
        const auto line = tavrin::bridge::toJsonLine (c.value);
        EXPECT_EQ (line, juce::String (c.expectedJson)) << c.name;
        EXPECT_TRUE (line.toStdString().find_first_of (std::string ("\x80\xff", 2)) == std::string::npos
                     && line.containsOnly (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"))
            << c.name << ": " << line;
    }

    // And a whole message keeps its lone surrogates out of its keys too.
    auto* object = new juce::DynamicObject();
    object->setProperty (juce::Identifier (textOfBytes ("k\xed\xb0\x80")), 1);
    EXPECT_EQ (tavrin::bridge::toJsonLine (juce::var (object)), R"({"k\ufffd": 1})");
}

//==============================================================================
struct ScanCase
{
    const char* name;
    std::string body;
    // The scan reads only a plain double-quoted type at the top level; an escape, a single quote,
    // a non-string or any break in the JSON leaves it empty.
    const char* scanned;   // what the scan tells; "" when only a parse can
};

TEST (BridgeEnvelope, AScanTellsThePlainTypeAndNeverDisagreesWithTheParse)
{
    const std::vector<ScanCase> cases {
        { "type first", R"({"type":"room_state","payload":{"tracks":[]}})", "room_state" },
        { "type after a large payload", R"({"payload":{"tracks":[{"type":"x","a":[1,{"b":"}"}]}]},"seq":5,"type":"room_state"})", "room_state" },
        { "whitespace everywhere", " \n{ \"type\" :\t\"pong\" , \"n\" : 1 }\n", "pong" },
        { "the last of two types", R"({"type":"pong","type":"room_state"})", "room_state" },
        { "a type inside the payload only", R"({"payload":{"type":"room_state"}})", "" },
        { "an escaped value", R"({"type":"room\u005fstate"})", "" },
        { "an escaped key", R"({"typ\u0065":"room_state"})", "" },
        { "a single-quoted value", R"({"type":'room_state'})", "" },
        { "a number", R"({"type":5})", "" },
        { "a string that hides brackets and quotes", R"({"a":"[{\"}'","b":'"]}',"type":"ack"})", "ack" },
        { "an array", R"([{"type":"room_state"}])", "" },
        { "breaks off", R"({"type":"room_state","payload":[1,2)", "" },
        { "not JSON after the type", R"({"type":"room_state" "x"})", "" },
        { "empty", "", "" },
        { "ends where a value should start", R"({"a":)", "" },
        { "ends where a value should start, after the type", R"({"type":"pong","a":)", "" },
        { "a value of lead bytes that are not UTF-8 up to the end", std::string (R"({"type":"ack","id":)") + "\xe8\xe8\xe8", "" },
        { "deep nesting is counted, not followed", "{\"payload\":" + repeat ("[", 300000) + repeat ("]", 300000) + ",\"type\":\"room_state\"}", "room_state" },
    };

    for (const auto& c : cases)
    {
        const auto text = textOfBytes (c.body);
        // With two type keys, the scan reports the last one, which is the value the parse keeps. A
        // type nested in the payload is skipped. Deep nesting is only counted, so a type after
        // 300000 levels is still found.
        const auto scanned = tavrin::bridge::plainEnvelopeType (text);
        EXPECT_EQ (scanned, juce::String (c.scanned)) << c.name;

        BridgeMessage message;

        // Only checked when both succeed; the deeply nested case scans to room_state but fails the
        // parse's depth bound.
        if (scanned.isNotEmpty() && BridgeMessage::parse (text, message))
        {
            EXPECT_EQ (message.type, scanned) << c.name << ": the parse reads another type";
        }
    }
}
