// Fuzzes what a peer controls on the bridge: the byte stream (frame decoding, in pieces of any
// size) and every body in it (nesting scan, JSON, the strings made valid Unicode, the scan for the
// type, envelope, dispatch, ack and pong reading, the line written back).
//
// Input: byte 0 picks the piece size the stream arrives in; the rest is the stream. The rest is
// also parsed once as a single body, so the corpus reaches the parser without valid framing.

#include "bridge/BridgeProtocol.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace tavrin;
using bridge::BridgeFrameDecoder;

[[noreturn]] void fail()
{
    __builtin_trap();
}

/** Nesting of a parsed value; an accepted body must never be deeper than the bound. */
int depthOf (const juce::var& value, int level)
{
    if (level > bridge::kMaxNestingDepth)
        fail();

    int deepest = level;

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            deepest = juce::jmax (deepest, depthOf (element, level + 1));
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = juce::jmax (deepest, depthOf (property.value, level + 1));

    return deepest;
}

/** Strings read from a peer are valid Unicode, and lines written are plain ASCII. */
void checkStrings (const juce::var& value)
{
    if (value.isString() && ! bridge::isValidUnicode (value.toString()))
        fail();

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            checkStrings (element);
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
        {
            if (! bridge::isValidUnicode (property.name.toString()))
                fail();

            checkStrings (property.value);
        }
}

void handleBody (const juce::String& text)
{
    juce::var parsed;
    const auto accepted = bridge::parseJson (text, parsed);
    const auto scanned = bridge::plainEnvelopeType (text);

    if (accepted)
        checkStrings (parsed);

    if (accepted && bridge::exceedsNestingDepth (text))
        fail();

    if (accepted)
        depthOf (parsed, 1);

    BridgeMessage message;
    juce::var whole;

    if (! BridgeMessage::parse (text, message, &whole))
        return;

    if (! accepted || ! bridge::isJsonObject (whole) || ! whole.getProperty ("type", {}).isString())
        fail();

    // The scan that tells a "room_state" without parsing never reads another type.
    if (scanned.isNotEmpty() && scanned != message.type)
        fail();

    const auto kind = bridge::classifyInbound (message.type);

    if (kind == bridge::InboundType::ack)
        (void) bridge::ackOk (whole);

    bridge::PeerIdentity identity;
    identity.absorb (whole);
    (void) bridge::deliversPayload (kind);

    // What the client would send back out frames and decodes to the same text.
    const auto line = bridge::toJsonLine (whole);

    for (auto p = line.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() >= 0x80)
            fail();

    const auto frame = bridge::encodeFrame (line);
    BridgeFrameDecoder decoder;
    BridgeFrameDecoder::Status status;
    decoder.feed (frame.getData(), (int) frame.getSize(), status);

    if (status != BridgeFrameDecoder::Status::messageReady || decoder.takeMessage() != line)
        fail();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const auto pieceSize = (int) data[0] + 1;
    const auto* stream = reinterpret_cast<const char*> (data + 1);
    const auto streamSize = (int) (size - 1);

    BridgeFrameDecoder decoder;
    int position = 0;
    std::int64_t messageBytes = 0;
    auto status = BridgeFrameDecoder::Status::needMore;

    while (position < streamSize && status != BridgeFrameDecoder::Status::failed)
    {
        const auto piece = juce::jmin (pieceSize, streamSize - position);
        int offset = 0;

        while (offset < piece)
        {
            const auto taken = decoder.feed (stream + position + offset, piece - offset, status);
            offset += taken;
            messageBytes += taken;

            if (status == BridgeFrameDecoder::Status::needMore && offset != piece)
                fail();   // stopped early without a reason

            if (status == BridgeFrameDecoder::Status::failed)
                break;

            if (status == BridgeFrameDecoder::Status::messageReady)
            {
                // Exactly one message taken: its header and its body, nothing of the next one.
                if (messageBytes != bridge::kHeaderBytes + (std::int64_t) decoder.getAnnouncedLength())
                    fail();

                messageBytes = 0;
                const auto text = decoder.takeMessage();

                if (text.isEmpty())
                    fail();

                handleBody (text);
            }
        }

        position += piece;
    }

    // The same bytes as one body, as the decoder would build it (with its spare zero byte).
    std::vector<char> body (stream, stream + streamSize);
    body.push_back (0);
    handleBody (juce::String (juce::CharPointer_UTF8 (body.data()), juce::CharPointer_UTF8 (body.data() + streamSize)));
    return 0;
}
