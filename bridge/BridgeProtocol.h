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

/** True for a JSON object. (juce::var::isObject is true for arrays as well.) */
inline bool isJsonObject (const juce::var& value) noexcept { return value.getDynamicObject() != nullptr; }

/** juce::JSON::parse behind the nesting check. False when the text is too deep or not valid JSON. */
bool parseJson (const juce::String& text, juce::var& result);

/** Single-line JSON with up to 15 decimal places, keys in the order they were set. */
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
