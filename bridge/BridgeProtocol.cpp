#include "bridge/BridgeProtocol.h"

#include <cstring>

namespace tavrin
{

bool BridgeMessage::parse (const juce::String& text, BridgeMessage& result, juce::var* wholeMessage)
{
    juce::var parsed;

    if (! bridge::parseJson (text, parsed) || ! bridge::isJsonObject (parsed))
        return false;

    const auto& type = parsed.getProperty ("type", {});

    if (! type.isString())
        return false;

    const auto& id = parsed.getProperty ("id", {});

    result.type = type.toString();
    result.id = id.isString() ? id.toString() : juce::String();
    result.payload = parsed.getProperty ("payload", {});

    if (wholeMessage != nullptr)
        *wholeMessage = parsed;

    return true;
}

namespace bridge
{

bool exceedsNestingDepth (const juce::String& text, int maxDepth) noexcept
{
    // The same character stream juce::JSON sees: its parser reads the string through this very
    // decoder, so an overlong or odd byte sequence cannot hide a quote or a bracket from the scan.
    auto p = text.getCharPointer();
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return false;

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && p.getAndAdvance() == 0)
                return false;

            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '[':
            case '{':
                if (++depth > maxDepth)
                    return true;
                break;

            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                break;

            default:
                break;
        }
    }
}

bool parseJson (const juce::String& text, juce::var& result)
{
    if (exceedsNestingDepth (text))
        return false;

    return juce::JSON::parse (text, result).wasOk();
}

juce::String toJsonLine (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

void writeLength (std::uint32_t length, std::uint8_t* destination) noexcept
{
    destination[0] = (std::uint8_t) (length >> 24);
    destination[1] = (std::uint8_t) (length >> 16);
    destination[2] = (std::uint8_t) (length >> 8);
    destination[3] = (std::uint8_t) length;
}

std::uint32_t readLength (const std::uint8_t* source) noexcept
{
    return ((std::uint32_t) source[0] << 24) | ((std::uint32_t) source[1] << 16)
         | ((std::uint32_t) source[2] << 8) | (std::uint32_t) source[3];
}

juce::MemoryBlock encodeFrame (const juce::String& jsonText)
{
    const auto numBytes = jsonText.getNumBytesAsUTF8();
    juce::MemoryBlock frame (kHeaderBytes + numBytes);
    writeLength ((std::uint32_t) numBytes, static_cast<std::uint8_t*> (frame.getData()));
    std::memcpy (static_cast<char*> (frame.getData()) + kHeaderBytes, jsonText.toRawUTF8(), numBytes);
    return frame;
}

InboundType classifyInbound (const juce::String& type) noexcept
{
    struct Entry
    {
        const char* name;
        InboundType kind;
    };

    static constexpr Entry table[] = {
        { "session_state", InboundType::sessionState },
        { "room_state", InboundType::roomState },
        { "pong", InboundType::pong },
        { "ack", InboundType::ack },
        { "meter_extended", InboundType::meterExtended },
        { "deep_analysis_request", InboundType::deepAnalysisRequest },
        { "deep_analysis_result", InboundType::deepAnalysisResult },
        { "scan_progress", InboundType::scanProgress },
        { "scan_complete", InboundType::scanComplete },
        { "track_added", InboundType::trackAdded },
        { "device_inserted", InboundType::deviceInserted },
        { "clip_triggered", InboundType::clipTriggered },
        { "track_renamed", InboundType::trackRenamed },
        { "selection_changed", InboundType::selectionChanged },
        { "detail_clip_changed", InboundType::detailClipChanged },
        { "transport_play", InboundType::transportPlay },
        { "transport_stop", InboundType::transportStop },
        { "tempo_changed", InboundType::tempoChanged },
        { "error", InboundType::error },
    };

    for (const auto& entry : table)
        if (type == entry.name)
            return entry.kind;

    return InboundType::unknown;
}

bool deliversPayload (InboundType type) noexcept
{
    return type == InboundType::sessionState
        || type == InboundType::meterExtended
        || type == InboundType::deepAnalysisRequest
        || type == InboundType::deepAnalysisResult
        || type == InboundType::scanProgress
        || type == InboundType::scanComplete;
}

bool ackOk (const juce::var& message)
{
    const auto& ok = message.getProperty ("ok", {});

    if (ok.isBool())
        return (bool) ok;

    const auto& payload = message.getProperty ("payload", {});

    if (isJsonObject (payload))
    {
        const auto& payloadOk = payload.getProperty ("ok", {});
        return payloadOk.isBool() ? (bool) payloadOk : true;
    }

    return true;
}

void PeerIdentity::absorb (const juce::var& message)
{
    const auto& v = message.getProperty ("rs_version", {});
    const auto& b = message.getProperty ("rs_build", {});
    const auto& s = message.getProperty ("rs_stale", {});

    if (v.isString() && v.toString().isNotEmpty())
        version = v.toString();

    if (b.isString() && b.toString().isNotEmpty())
        build = b.toString();

    if (s.isBool())
        stale = (bool) s;
}

//==============================================================================
char* BridgeFrameDecoder::getWritePointer() noexcept
{
    if (headerBytes < kHeaderBytes)
        return reinterpret_cast<char*> (header) + headerBytes;

    return body.get() + bodyBytes;
}

int BridgeFrameDecoder::getBytesWanted() const noexcept
{
    if (status != Status::needMore)
        return 0;

    if (headerBytes < kHeaderBytes)
        return kHeaderBytes - headerBytes;

    return (int) (bodyLength - bodyBytes);
}

BridgeFrameDecoder::Status BridgeFrameDecoder::commit (int numBytes)
{
    jassert (numBytes >= 0 && numBytes <= getBytesWanted());

    if (status != Status::needMore || numBytes <= 0)
        return status;

    if (headerBytes < kHeaderBytes)
    {
        headerBytes += numBytes;

        if (headerBytes < kHeaderBytes)
            return status;

        bodyLength = readLength (header);

        if (bodyLength == 0 || bodyLength > kMaxBodyBytes)
            return status = Status::failed;

        // One spare zero byte: a UTF-8 decoder that looks past a truncated sequence at the end
        // meets a terminator instead of foreign memory.
        body.malloc ((size_t) bodyLength + 1);
        body[bodyLength] = 0;
        bodyBytes = 0;
        return status;
    }

    bodyBytes += (std::uint32_t) numBytes;

    if (bodyBytes < bodyLength)
        return status;

    return _finishBody();
}

BridgeFrameDecoder::Status BridgeFrameDecoder::_finishBody()
{
    // Not String::fromUTF8, which asserts on invalid input: a peer's bytes are whatever they are.
    ready = juce::String (juce::CharPointer_UTF8 (body.get()), juce::CharPointer_UTF8 (body.get() + bodyLength));
    body.free();

    if (ready.isEmpty())
        return status = Status::failed;

    return status = Status::messageReady;
}

int BridgeFrameDecoder::feed (const void* data, int numBytes, Status& result)
{
    auto source = static_cast<const char*> (data);
    int taken = 0;

    while (status == Status::needMore && taken < numBytes)
    {
        const auto n = juce::jmin (getBytesWanted(), numBytes - taken);
        std::memcpy (getWritePointer(), source + taken, (size_t) n);
        taken += n;
        commit (n);
    }

    result = status;
    return taken;
}

bool BridgeFrameDecoder::isMidMessage() const noexcept
{
    return status == Status::needMore && headerBytes > 0;
}

juce::String BridgeFrameDecoder::takeMessage()
{
    jassert (status == Status::messageReady);

    auto text = std::move (ready);
    reset();
    return text;
}

void BridgeFrameDecoder::reset() noexcept
{
    headerBytes = 0;
    bodyLength = 0;
    bodyBytes = 0;
    body.free();
    ready = {};
    status = Status::needMore;
}

} // namespace bridge
} // namespace tavrin
