#pragma once

#include "bridge/BridgeProtocol.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace tavrin
{

/** The connection to the DAW-side script, kept on a thread of its own ("Tavrin-TcpBridge").

    It connects and reconnects with a growing back-off (500, 1000, 2000 ... 10000 ms), sends the
    queued commands and a heartbeat "ping" every 5 s, reads length-prefixed JSON messages and hands
    each one to the message thread, as text parsed again there, through one of the callbacks below.

    "room_state" messages are not queued one by one: each replaces the whole session, so only the
    newest one not yet taken waits in a slot, and the message thread takes it at most once every
    kRoomStateIntervalMs. This thread tells them apart by a scan (bridge::plainEnvelopeType)
    instead of a parse. A peer that floods the link costs the message thread one session update
    per interval, however fast it sends, and the session shown is never more than about an
    interval plus one update behind.

    Whatever the peer does, the client never freezes the caller or ends the process:
    - bodies nested deeper than bridge::kMaxNestingDepth are dropped before any JSON parse;
    - no write can raise SIGPIPE (socketio::sendSome);
    - every read and write is a short slice (at most kSliceMs) after which `socketLock` is released
      and the exit flag checked; a message must complete within kMessageTimeoutMs of its first byte
      and a write within kWriteTimeoutMs, or the connection is dropped;
    - no network operation ever runs with `queueLock` held, so `sendCommand` never waits on the
      network, and `disconnect` returns within about kStopTimeoutMs without killing the thread;
    - a connection that ends in a protocol error (a header out of range, an empty body, a message
      not complete in time), or that ends before it brought one well-formed message, counts as a
      failed attempt: the next one waits the growing back-off, which a queued command does not cut
      short. The back-off starts again at 500 ms once a connection brings a well-formed message;
    - while the deliveries posted to the message thread and not yet run (other than
      "room_state") hold more than kMaxDeliveryBytesInFlight, no new message is read: a stalled
      message thread holds back the peer instead of piling up copies of its messages.

    Lock order: `queueLock` before `socketLock` wherever both could be held; in practice the queue
    is only peeked and popped under `queueLock`, never held across a send.

    Set the callbacks before `connect` and change them (and the endpoint) only after `disconnect`:
    the bridge thread reads them without a lock. Every callback runs on the message thread.
*/
class TcpBridgeClient : public juce::Thread
{
public:
    using VarCallback = std::function<void (const juce::var&)>;

    static constexpr int kQueueSlots = 64;              // one always stays free: 63 commands wait at most
    static constexpr int kInitialReconnectDelayMs = 500;
    static constexpr int kMaxReconnectDelayMs = 10000;
    static constexpr int kConnectTimeoutMs = 2000;
    static constexpr int kHeartbeatIntervalMs = 5000;
    static constexpr int kSliceMs = 50;
    static constexpr int kMessageTimeoutMs = 10000;
    static constexpr int kWriteTimeoutMs = 2000;
    static constexpr int kStopTimeoutMs = 3000;
    static constexpr int kRoomStateIntervalMs = 50;       // from the end of one session update to the next
    static constexpr int kRoomStatePollMs = 10;           // while an update is on the message thread and a newer one waits
    static constexpr size_t kMaxDeliveryBytesInFlight = 8 << 20;

    TcpBridgeClient();
    ~TcpBridgeClient() override;

    //==============================================================================
    VarCallback onSessionState;                                                 // "session_state" payloads, an ack's "session"
    VarCallback onRoomState;                                                    // "room_state", whole message
    std::function<void (const juce::String& id, bool ok, const juce::var& message)> onAck;
    std::function<void (bool isConnected)> onConnectionChanged;
    VarCallback onNotes;                                                        // an ack with an array "notes", whole message
    VarCallback onMeterExtended, onDeepAnalysisRequest, onDeepAnalysisResult,   // payloads
                onScanProgress, onScanComplete;
    VarCallback onTrackAdded, onDeviceInserted, onClipTriggered, onTrackRenamed, // whole messages
                onSelectionChanged, onDetailClipChanged, onTransportPlay,
                onTransportStop, onTempoChanged;

    //==============================================================================
    /** Message thread. Stores the endpoint and starts the bridge thread (low priority) if it is
        not running yet.
    */
    void connect (const juce::String& hostToUse, int portToUse);

    /** Message thread. Queues a command object and returns its id: its own non-empty string "id",
        or a new UUID written back into the object. Returns an empty string, queuing nothing, when
        the command is not an object or the queue already holds 63 commands (logged).
        Never waits on the network.
    */
    juce::String sendCommand (const juce::var& command);

    /** Message thread. Stops the bridge thread and closes the connection; never calls
        `onConnectionChanged`. With `flushTimeoutMs` > 0 queued commands first get up to that long
        to leave while a connection is up. Returns within about flushTimeoutMs + kStopTimeoutMs
        and never kills the thread.
    */
    void disconnect (int flushTimeoutMs = 0);

    /** What the client currently believes (written by the bridge thread only). */
    bool isConnected() const noexcept { return connected.load(); }

    /** Commands waiting to be sent. */
    int getNumQueuedCommands() const;

    /** The identity the script reported in its pongs. */
    bridge::PeerIdentity getPeerIdentity() const;

private:
    void run() override;

    /** What a posted delivery hands its callback, from the message parsed again on the message thread. */
    enum class Part
    {
        wholeMessage,
        payload,
        session
    };

    /** What the bridge thread has handed to the message thread and the message thread has not
        finished with yet. Shared with the posted deliveries, which may run after the client is gone.
    */
    struct Deliveries
    {
        juce::CriticalSection lock;
        juce::String roomState;             // the newest "room_state" not yet taken; empty when none
        bool roomStatePosted = false;       // a delivery that takes it is on its way or running
        juce::uint32 roomStateDoneMs = 0;   // when the last one finished
        std::atomic<size_t> bytesInFlight { 0 };   // texts of the other deliveries posted and not yet run
    };

    bool _connectOnce();
    void _backOff (bool aCommandCutsItShort);
    void _sendQueue();
    void _heartbeat();
    void _readSlice();
    void _setConnected (bool isNowConnected);
    void _handleInbound (const juce::String& text);
    void _absorbPongIdentity (const juce::var& message);
    bool _sendRaw (const juce::String& json);
    void _dropConnection (const char* reason, bool protocolError);
    void _postDelivery (const VarCallback& callback, const juce::String& text, Part part);
    void _offerRoomState (const juce::String& text);
    void _postRoomStateIfDue();
    int _roomStateWaitMs (int longest) const;
    juce::var _endpointData() const;

    //==============================================================================
    juce::String host { "127.0.0.1" };
    int port = 9877;
    std::atomic<bool> connected { false };

    mutable juce::CriticalSection socketLock;
    std::unique_ptr<juce::StreamingSocket> socket;

    juce::AbstractFifo commandFifo { kQueueSlots };
    std::array<juce::String, kQueueSlots> commandSlots;
    int writeIndex = 0;
    mutable juce::CriticalSection queueLock;

    int reconnectDelayMs = kInitialReconnectDelayMs;
    juce::int64 lastPingMs = 0;

    // Bridge thread only: whether the current connection has brought a well-formed message, and
    // whether the next attempt must first wait the back-off.
    bool connectionProved = false;
    bool backOffBeforeNextAttempt = false;

    std::shared_ptr<Deliveries> deliveries = std::make_shared<Deliveries>();

    juce::String rsVersion, rsBuild;
    bool rsStale = false;
    mutable juce::CriticalSection identityLock;

    // Bridge thread only: the message being read and when its first byte arrived.
    bridge::BridgeFrameDecoder decoder;
    juce::uint32 messageStartMs = 0;

    JUCE_DECLARE_NON_COPYABLE (TcpBridgeClient)
};

} // namespace tavrin
