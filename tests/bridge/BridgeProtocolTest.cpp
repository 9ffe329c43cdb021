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
    std::vector<char> buffer (bytes.begin(), bytes.end());
    buffer.push_back (0);
    return juce::String (juce::CharPointer_UTF8 (buffer.data()), juce::CharPointer_UTF8 (buffer.data() + bytes.size()));
}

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
    bool tooDeep;
};

TEST (BridgeNesting, DepthIsCountedOnlyOutsideStringsAsJuceJsonReadsThem)
{
    const auto deepArray = [] (int depth) { return repeat ("[", depth) + repeat ("]", depth); };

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
    const char* payloadJson;   // nullptr: the payload is void
};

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

        if (c.payloadJson == nullptr)
            EXPECT_TRUE (message.payload.isVoid()) << c.body;
        else
            EXPECT_EQ (juce::JSON::toString (message.payload, true), juce::String (c.payloadJson)) << c.body;
    }
}

TEST (BridgeFraming, EncodedFrameCarriesTheUtf8ByteCountBigEndian)
{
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

    for (size_t chunk : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 5, (size_t) 7, (size_t) 4096, stream.size() })
    {
        BridgeFrameDecoder decoder;
        std::vector<juce::String> decoded;

        for (size_t pos = 0; pos < stream.size();)
        {
            const auto n = (int) std::min (chunk, stream.size() - pos);
            int offset = 0;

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
        EXPECT_FALSE (decoder.isMidMessage());
    }
}

struct HeaderCase
{
    const char* name;
    std::string bytes;
    Status expected;
};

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
        EXPECT_EQ (decoder.getBytesWanted(), 0) << c.name;
    }
}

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
    EXPECT_EQ (decoder.getBytesWanted(), 4) << "ready for the next header";
}
