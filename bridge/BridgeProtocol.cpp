/*
 * Turns peer text into JSON messages and frames outgoing text for a byte stream. parseJson rejects
 * text nested past a depth limit, lets juce::JSON parse the rest, then repairs ill-formed UTF-8
 * and lone surrogates in every string and key. plainEnvelopeType reads the top-level "type" with a
 * byte scan and no parse, and gives an empty string whenever the scan cannot be sure. Outgoing
 * text goes through toJsonLine and then encodeFrame, which prefixes a big-endian length.
 * BridgeFrameDecoder reads such frames: header bytes first, then a body of that length, then a
 * ready message held until takeMessage resets it.
 */
#include "bridge/BridgeProtocol.h"

#include <cstring>

namespace tavrin
{

// Fields of result are written only after the "type" check passes, so a false return leaves result
// as it was. A missing payload becomes a void var.
bool BridgeMessage::parse (const juce::String& text, BridgeMessage& result, juce::var* wholeMessage)
{
    juce::var parsed;

    // A valid JSON array or scalar at the top level is rejected as well as a parse failure.
    if (! bridge::parseJson (text, parsed) || ! bridge::isJsonObject (parsed))
        return false;

    const auto& type = parsed.getProperty ("type", {});

    if (! type.isString())
        return false;

    const auto& id = parsed.getProperty ("id", {});

    result.type = type.toString();
    // An id sent as a number or any other non-string becomes an empty string.
    result.id = id.isString() ? id.toString() : juce::String();
    result.payload = parsed.getProperty ("payload", {});

    if (wholeMessage != nullptr)
        *wholeMessage = parsed;

    return true;
}

namespace bridge
{

// Counts brackets outside quoted strings, and each quote character closes only its own kind. With
// maxDepth 2, "[[[" reaches depth 3 on its third bracket and returns true. Text that ends inside a
// string returns false and is left for the parser to reject.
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
            // A backslash consumes the next character, so an escaped quote does not end the
            // string. A backslash at the very end stops the scan.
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
                // Depth never goes below zero, so stray closers such as "]]" cannot buy room for
                // deeper nesting later.
                if (depth > 0)
                    --depth;
                break;

            default:
                break;
        }
    }
}

namespace
{
/** The bytes of a message's text, read one at a time and never past its terminator. Every
    character the scan looks for is ASCII, and no byte of a multi-byte sequence (well-formed or
    not) is ASCII, so the scan sees the quotes, brackets and separators that juce::JSON sees.
*/
struct Chars
{
    const char* bytes;

    int operator*() const noexcept { return (unsigned char) *bytes; }

    // At the terminator it stays put and keeps returning 0, which every loop below reads as end of
    // text.
    int getAndAdvance() noexcept
    {
        const auto c = (int) (unsigned char) *bytes;

        if (c != 0)
            ++bytes;

        return c;
    }
};

bool isJsonWhitespace (int c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void skipWhitespace (Chars& p) noexcept
{
    while (isJsonWhitespace (*p))
        p.getAndAdvance();
}

/** Past a string whose opening quote has been read. False when the text ends first; `plain`
    tells whether it held only printable ASCII and no escape.
*/
bool skipString (Chars& p, int quote, bool& plain) noexcept
{
    // Any escape, control byte or byte at or above 0x7f clears plain. Every byte of a multi-byte
    // sequence is at least 0x80, so non-ASCII text is never plain.
    plain = true;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return false;

        if (c == quote)
            return true;

        if (c == '\\')
        {
            plain = false;

            if (p.getAndAdvance() == 0)
                return false;
        }
        else if (c < 0x20 || c >= 0x7f)
        {
            plain = false;
        }
    }
}

/** Past one value whose first character is `first` (already read), up to the delimiter after it.
    Nested arrays and objects are counted, not parsed. False when the text ends first.
*/
bool skipValue (Chars& p, int first) noexcept
{
    // plain is required by skipString but ignored here: the value is only skipped, never read.
    auto plain = true;

    if (first == 0)
        return false;

    if (first == '"' || first == '\'')
        return skipString (p, first, plain);

    // A number, true, false or null is not checked. The scan only finds where it ends, at a
    // separator, closer, whitespace or the end.
    if (first != '[' && first != '{')
    {
        while (*p != 0 && *p != ',' && *p != '}' && *p != ']' && ! isJsonWhitespace (*p))
            p.getAndAdvance();

        return true;
    }

    // Strings are skipped whole inside containers, so brackets in them do not count. Mismatched
    // kinds such as "[}" are not told apart.
    for (int depth = 1; depth > 0;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return false;

        if (c == '"' || c == '\'')
        {
            if (! skipString (p, c, plain))
                return false;
        }
        else if (c == '[' || c == '{')
        {
            ++depth;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

/** The text of a plain string from just after its opening quote to just after its closing one. */
juce::String plainStringBetween (Chars start, Chars pastClosingQuote)
{
    // The minus one leaves out the closing quote. For "type", start is at t and the end pointer is
    // five bytes later, which gives 4 bytes. The bytes are plain ASCII, so the byte count equals
    // the character count.
    return juce::String (start.bytes, (size_t) (pastClosingQuote.bytes - 1 - start.bytes));
}

constexpr int kReplacement = 0xfffd;

bool isHighSurrogate (int c) noexcept { return c >= 0xd800 && c <= 0xdbff; }
bool isLowSurrogate (int c) noexcept { return c >= 0xdc00 && c <= 0xdfff; }

/** One sequence of strict UTF-8 at `p` (before `end`): the code point it encodes and its length,
    or -1 as the code point when the bytes start no well-formed sequence (length 1 then).
    Surrogates are returned as they are; the caller decides about them.
*/
int decodeOne (const std::uint8_t* p, const std::uint8_t* end, int& length) noexcept
{
    const auto lead = p[0];
    length = 1;

    if (lead < 0x80)
        return lead;

    int extra = 0, c = 0, lowest = 0;

    // For the lead byte 0xC3: extra = 1, c = 3, lowest = 0x80.
    if ((lead & 0xe0) == 0xc0)      { extra = 1; c = lead & 0x1f; lowest = 0x80; }
    else if ((lead & 0xf0) == 0xe0) { extra = 2; c = lead & 0x0f; lowest = 0x800; }
    else if ((lead & 0xf8) == 0xf0) { extra = 3; c = lead & 0x07; lowest = 0x10000; }
    else                            return -1;

    // The sequence needs extra bytes after the lead before end. Too few counts as ill-formed, not
    // as a wait for more input.
    if (end - p <= extra)
        return -1;

    for (int i = 1; i <= extra; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return -1;

        c = (c << 6) | (p[i] & 0x3f);
    }

    // lowest rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it gives -1. C3
    // A9 gives (3 << 6) | 0x29 = 0xE9 with length 2.
    if (c < lowest || c > 0x10ffff)
        return -1;

    length = 1 + extra;
    return c;
}

// Recursion follows the value's nesting, and parseJson has already bounded that depth. Values are
// repaired in place; keys are repaired only by rebuilding.
void makeStringsValidIn (juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();

        if (! isValidUnicode (text))
            value = toValidUnicode (text);

        return;
    }

    if (auto* array = value.getArray())
    {
        for (auto& element : *array)
            makeStringsValidIn (element);

        return;
    }

    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return;

    auto& properties = object->getProperties();
    auto keysValid = true;

    for (int i = 0; i < properties.size(); ++i)
    {
        makeStringsValidIn (*properties.getVarPointerAt (i));
        keysValid = keysValid && isValidUnicode (properties.getName (i).toString());
    }

    if (keysValid)
        return;

    // Identifiers cannot be renamed in place; the set is rebuilt in its order.
    juce::NamedValueSet rebuilt;

    // If two keys repair to the same text, set keeps one entry holding the later value.
    for (int i = 0; i < properties.size(); ++i)
        rebuilt.set (juce::Identifier (toValidUnicode (properties.getName (i).toString())), properties.getValueAt (i));

    properties = std::move (rebuilt);
}

/** The code unit of a "\uXXXX" escape starting at `p` (at the backslash), or -1. */
int escapedUnitAt (juce::String::CharPointerType p) noexcept
{
    if (*p != '\\' || p[1] != 'u')
        return -1;

    int unit = 0;

    for (int i = 2; i < 6; ++i)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (p[i]);

        if (digit < 0)
            return -1;

        unit = (unit << 4) | digit;
    }

    return unit;
}
} // namespace

// For {"type":"pong","id":"7"} it gives "pong". It gives empty when the top level is not an
// object, when the object has no "type", or when any key or the type value has an escape or
// non-ASCII bytes. A later "type" key overrides an earlier one, and text after the closing brace
// is not examined.
juce::String plainEnvelopeType (const juce::String& text)
{
    Chars p { text.toRawUTF8() };
    skipWhitespace (p);

    if (p.getAndAdvance() != '{')
        return {};

    juce::String type;

    for (;;)
    {
        skipWhitespace (p);
        auto c = p.getAndAdvance();

        // Reached for an empty object, or right after a trailing comma.
        if (c == '}')
            return type;

        if (c != '"')
            return {};

        // The key; one with an escape could read as "type", so only a parse can tell. Nor can
        // the scan tell a key or a type with bytes beyond printable ASCII as the parse reads it.
        const auto keyStart = p;
        auto plain = true;

        if (! skipString (p, '"', plain) || ! plain)
            return {};

        const auto isType = plainStringBetween (keyStart, p) == "type";

        skipWhitespace (p);

        if (p.getAndAdvance() != ':')
            return {};

        skipWhitespace (p);
        c = p.getAndAdvance();

        if (isType)
        {
            // A type given as a number, null or object gives empty here, just as parse rejects a
            // non-string type.
            if (c != '"')
                return {};

            const auto valueStart = p;

            if (! skipString (p, '"', plain) || ! plain)
                return {};

            type = plainStringBetween (valueStart, p);
        }
        else if (! skipValue (p, c))
        {
            return {};
        }

        skipWhitespace (p);
        c = p.getAndAdvance();

        if (c == '}')
            return type;

        if (c != ',')
            return {};
    }
}

bool parseJson (const juce::String& text, juce::var& result)
{
    // The depth check runs first, so neither the recursive parser nor makeStringsValidIn meets
    // deeper nesting than the limit.
    if (exceedsNestingDepth (text))
        return false;

    if (! juce::JSON::parse (text, result).wasOk())
        return false;

    makeStringsValidIn (result);
    return true;
}

bool isValidUnicode (const juce::String& text) noexcept
{
    auto* p = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    const auto* end = p + text.getNumBytesAsUTF8();

    while (p < end)
    {
        if (*p < 0x80)
        {
            ++p;
            continue;
        }

        int length = 0;
        const auto c = decodeOne (p, end, length);

        // Surrogates encoded as their own three-byte sequences count as invalid. ED A0 80 decodes
        // to 0xD800 and fails.
        if (c < 0 || isHighSurrogate (c) || isLowSurrogate (c))
            return false;

        p += length;
    }

    return true;
}

// Each byte that starts no well-formed sequence becomes one U+FFFD, because decodeOne reports
// length 1 for it.
juce::String toValidUnicode (const juce::String& text)
{
    if (isValidUnicode (text))
        return text;

    auto* p = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    const auto* end = p + text.getNumBytesAsUTF8();
    juce::MemoryOutputStream out ((size_t) (end - p) + 16);

    while (p < end)
    {
        int length = 0;
        auto c = decodeOne (p, end, length);
        p += length;

        if (isHighSurrogate (c))
        {
            int nextLength = 0;
            const auto next = p < end ? decodeOne (p, end, nextLength) : -1;

            if (isLowSurrogate (next))
            {
                // A high and a low surrogate sent as separate sequences are joined. ED A0 BD then
                // ED B8 80 gives 0xD83D and 0xDE00, so c = 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
                p += nextLength;
            }
            else
            {
                c = kReplacement;
            }
        }
        else if (c < 0 || isLowSurrogate (c))
        {
            c = kReplacement;
        }

        out.appendUTF8Char ((juce::juce_wchar) c);
    }

    return out.toUTF8();
}

juce::String toJsonLine (const juce::var& value)
{
    auto text = juce::JSON::toString (value, true, 15);

    // The writer escapes everything outside printable ASCII, so only escapes can be wrong.
    if (! text.containsChar ('\\'))
        return text;

    juce::MemoryOutputStream out ((size_t) text.length() + 16);
    auto p = text.getCharPointer();
    auto changed = false;

    while (! p.isEmpty())
    {
        if (*p != '\\')
        {
            out.appendUTF8Char (p.getAndAdvance());
            continue;
        }

        const auto unit = escapedUnitAt (p);

        if (unit < 0)
        {
            // A two-character escape; JSON has no "\a".
            const auto escaped = p[1];

            if (escaped == 0)
                break;

            if (escaped == 'a')
            {
                out << "\\u0007";
                changed = true;
            }
            else
            {
                out.writeByte ('\\');
                out.writeByte ((char) escaped);
            }

            p += 2;
            continue;
        }

        // The second escape is read only after a high surrogate. Text that ends right after it
        // makes escapedUnitAt return -1, so the unit counts as lone.
        if (isHighSurrogate (unit) && isLowSurrogate (escapedUnitAt (p + 6)))
        {
            // Raw bytes are copied from the address; the writer's escaped output is ASCII, so 12
            // bytes equal 12 characters.
            out.write (p.getAddress(), 12);
            p += 12;
            continue;
        }

        if (isHighSurrogate (unit) || isLowSurrogate (unit))
        {
            out << "\\ufffd";
            changed = true;
        }
        else
        {
            out.write (p.getAddress(), 6);
        }

        p += 6;
    }

    return changed ? out.toUTF8() : text;
}

void writeLength (std::uint32_t length, std::uint8_t* destination) noexcept
{
    // Big-endian: 300 is written as 00 00 01 2C.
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
    // The header holds the UTF-8 byte count, not the character count, so "é" adds 2 to it.
    const auto numBytes = jsonText.getNumBytesAsUTF8();
    juce::MemoryBlock frame (kHeaderBytes + numBytes);
    writeLength ((std::uint32_t) numBytes, static_cast<std::uint8_t*> (frame.getData()));
    std::memcpy (static_cast<char*> (frame.getData()) + kHeaderBytes, jsonText.toRawUTF8(), numBytes);
    return frame;
}

// A case-sensitive linear match against the names. Any other string, including an empty one, maps
// to unknown.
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
    // Only these six kinds carry a payload for delivery; acks, pongs, state notices and errors do
    // not.
    return type == InboundType::sessionState
        || type == InboundType::meterExtended
        || type == InboundType::deepAnalysisRequest
        || type == InboundType::deepAnalysisResult
        || type == InboundType::scanProgress
        || type == InboundType::scanComplete;
}

// A boolean "ok" at the top level decides. Otherwise a boolean payload.ok decides. In every other
// case, such as {"ok":"no"} with no payload, the ack counts as success.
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

// Fields change only when the message carries a value of the right type. Missing or empty strings
// keep what earlier messages set, so the identity builds up across messages.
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
    // The caller may write at most getBytesWanted bytes here, since that count never crosses from
    // header into body.
    if (headerBytes < kHeaderBytes)
        return reinterpret_cast<char*> (header) + headerBytes;

    return body.get() + bodyBytes;
}

int BridgeFrameDecoder::getBytesWanted() const noexcept
{
    // Zero once a frame is done or has failed; this ends feed's loop.
    if (status != Status::needMore)
        return 0;

    if (headerBytes < kHeaderBytes)
        return kHeaderBytes - headerBytes;

    return (int) (bodyLength - bodyBytes);
}

BridgeFrameDecoder::Status BridgeFrameDecoder::commit (int numBytes)
{
    jassert (numBytes >= 0 && numBytes <= getBytesWanted());

    // After failed or messageReady, commit does nothing until takeMessage or reset.
    if (status != Status::needMore || numBytes <= 0)
        return status;

    if (headerBytes < kHeaderBytes)
    {
        headerBytes += numBytes;

        if (headerBytes < kHeaderBytes)
            return status;

        // The length is read only once all header bytes are in, which may take several commits,
        // such as 1 and then 3.
        bodyLength = readLength (header);

        // A zero-length or oversized body leaves the decoder failed until reset; no body memory is
        // allocated for it.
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

    // A body whose decoded text is empty also fails the frame.
    if (ready.isEmpty())
        return status = Status::failed;

    return status = Status::messageReady;
}

// Copies only what the current frame still wants and stops once it completes or fails. The return
// value tells the caller how many bytes were used. With seven bytes of one 3-byte frame (00 00 00
// 03, then "abc") followed by three more bytes, it takes 7 and reports messageReady; after
// takeMessage, the caller feeds the remaining 3.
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
    // True once at least one header byte has arrived and the frame is not yet complete or failed.
    return status == Status::needMore && headerBytes > 0;
}

juce::String BridgeFrameDecoder::takeMessage()
{
    jassert (status == Status::messageReady);

    // The reset that follows clears the decoder state, so the next feed starts a new frame.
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
