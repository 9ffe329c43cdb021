#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tavrin
{

/** The parsed envelope of one message: "type", "id" (empty unless the message carried a string
    "id") and "payload" (void when absent).
*/
struct BridgeMessage
{
    juce::String type;
    juce::String id;
    juce::var payload;

    /** Parses a body into its envelope. Returns false, and the message is to be dropped, when the
        text is nested too deeply, is not JSON, is not a JSON object, or its "type" is not a string.
        When given, `wholeMessage` receives the parsed object.
    */
    static bool parse (const juce::String& text, BridgeMessage& result, juce::var* wholeMessage = nullptr);
};

namespace bridge
{

static constexpr int kHeaderBytes = 4;

/** The largest inbound body accepted; 0 and anything larger end the connection. */
static constexpr std::uint32_t kMaxBodyBytes = 1048576;

/** juce::JSON::parse recurses once per nesting level and overflows the stack somewhere between
    about 1,800 levels (256 KiB stack) and 48,000 (8 MiB), while a legal body can hold 500,000.
    Nothing the script sends comes near this bound, so anything deeper is malformed.
*/
static constexpr int kMaxNestingDepth = 256;

/** True when the text opens more than `maxDepth` arrays or objects at once. Brackets inside string
    literals do not count. The text is read character by character exactly as juce::JSON reads it
    (same UTF-8 decoding, both quote characters, backslash escapes), and the scan stops at the first
    level over the bound, so it costs at most one pass over the text and no recursion.
*/
bool exceedsNestingDepth (const juce::String& text, int maxDepth = kMaxNestingDepth) noexcept;

/** The top-level "type" of a message when a plain scan can tell it, without parsing: the text
    opens an object whose last top-level "type" member is a double-quoted string without escapes.
    Empty in every other case, when only a parse can tell (an escaped key or value, a single-quoted
    string, no "type", a "type" that is not a string, text that breaks off).

    When it gives a type and the text parses as an object, the parse gives the same "type". It
    reads characters as juce::JSON does, in one pass, and builds nothing: in particular no
    juce::Identifier, whose pool takes one lock that every thread shares.
*/
juce::String plainEnvelopeType (const juce::String& text);

/** True for a JSON object. (juce::var::isObject is true for arrays as well.) */
inline bool isJsonObject (const juce::var& value) noexcept { return value.getDynamicObject() != nullptr; }

/** juce::JSON::parse behind the nesting check, with every string of the result (keys included)
    made valid Unicode by `toValidUnicode`. False when the text is too deep or not valid JSON.

    juce::JSON::parse reads each "\uXXXX" escape as one character, surrogates included: an
    escaped pair (as juce::JSON::toString writes any character above U+FFFF) becomes two
    surrogate characters, and a lone "\ud800" one, none of which is a character of its own. Left
    as they are, such strings end up in track names, in saved projects and in the replies and logs
    of the DAW side, where strict readers refuse them.
*/
bool parseJson (const juce::String& text, juce::var& result);

/** True when the text's UTF-8 is well formed: no surrogates, nothing above U+10FFFF, no overlong
    or broken sequences.
*/
bool isValidUnicode (const juce::String& text) noexcept;

/** The text with a high and a low surrogate in a row joined into the character they encode, and
    every other surrogate, code point above U+10FFFF and byte that starts no well-formed sequence
    replaced by U+FFFD. A valid text comes back unchanged (the same shared string).
*/
juce::String toValidUnicode (const juce::String& text);

/** Single-line JSON with up to 15 decimal places, keys in the order they were set. The text is
    plain ASCII and valid JSON: juce::JSON::toString escapes every other character, and what it
    writes for a surrogate that is not part of a pair ("\ud800") or for U+0007 ("\a", which
    JSON does not have) is replaced by "\ufffd" and "\u0007".
*/
juce::String toJsonLine (const juce::var& value);

/** The 4-byte big-endian length followed by the UTF-8 bytes of the text. */
juce::MemoryBlock encodeFrame (const juce::String& jsonText);

void writeLength (std::uint32_t length, std::uint8_t* destination) noexcept;
std::uint32_t readLength (const std::uint8_t* source) noexcept;

/** The inbound message kinds; everything else is `unknown` and dropped. */
enum class InboundType
{
    sessionState,
    roomState,
    pong,
    ack,
    meterExtended,
    deepAnalysisRequest,
    deepAnalysisResult,
    scanProgress,
    scanComplete,
    trackAdded,
    deviceInserted,
    clipTriggered,
    trackRenamed,
    selectionChanged,
    detailClipChanged,
    transportPlay,
    transportStop,
    tempoChanged,
    error,
    unknown
};

/** Exact, case-sensitive lookup of a message "type". */
InboundType classifyInbound (const juce::String& type) noexcept;

/** True for the kinds whose callback takes the "payload" rather than the whole message. */
bool deliversPayload (InboundType type) noexcept;

/** The "ok" of an "ack": its boolean "ok"; else, when "payload" is an object, the payload's boolean
    "ok" or true; else true.
*/
bool ackOk (const juce::var& message);

/** The script's identity as its pongs report it. */
struct PeerIdentity
{
    juce::String version;
    juce::String build;
    bool stale = false;

    /** A non-empty string "rs_version" or "rs_build" and a boolean "rs_stale" at the top level of
        the message replace the recorded values; anything else leaves them as they are.
    */
    void absorb (const juce::var& message);
};

/** Reassembles length-prefixed bodies from a byte stream that may arrive in any pieces.

    The decoder never reads past the end of the current message, so a caller can read straight
    from a socket into `getWritePointer()` at most `getBytesWanted()` bytes at a time. A header that
    announces 0 or more than kMaxBodyBytes, or a body that decodes to an empty text (its first byte
    is 0), fails; a failed decoder stays failed until `reset`.
*/
class BridgeFrameDecoder
{
public:
    enum class Status
    {
        needMore,
        messageReady,
        failed
    };

    BridgeFrameDecoder() = default;

    /** Where the next bytes of the stream go. */
    char* getWritePointer() noexcept;

    /** How many bytes the current header or body still needs; 0 when a message is ready or the
        decoder failed.
    */
    int getBytesWanted() const noexcept;

    /** Accounts for `numBytes` (at most `getBytesWanted()`) written at the write pointer. */
    Status commit (int numBytes);

    /** Copies bytes in until the end of a message, a failure, or the end of the input. Returns
        how many bytes it took; `status` tells what happened.
    */
    int feed (const void* data, int numBytes, Status& status);

    Status getStatus() const noexcept { return status; }

    /** True when part of a message has arrived and the message is not complete yet. */
    bool isMidMessage() const noexcept;

    /** The length the current header announced, or 0 before the header is complete. */
    std::uint32_t getAnnouncedLength() const noexcept { return headerBytes == kHeaderBytes ? bodyLength : 0; }

    /** The decoded text of a ready message; the decoder then waits for the next header. */
    juce::String takeMessage();

    void reset() noexcept;

private:
    Status _finishBody();

    std::uint8_t header[kHeaderBytes] {};
    int headerBytes = 0;
    juce::HeapBlock<char> body;
    std::uint32_t bodyLength = 0;
    std::uint32_t bodyBytes = 0;
    juce::String ready;
    Status status = Status::needMore;

    JUCE_DECLARE_NON_COPYABLE (BridgeFrameDecoder)
};

} // namespace bridge
} // namespace tavrin
