#pragma once

#include "SessionServer.h"
#include "bridge/SessionCodec.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kelvra
{

/** A stand-in for the DAW-side script: the session logic on top of a SessionServer (which owns
    the listener on 127.0.0.1, the framing, the limits and the per-connection rules) serving a
    session of tracks.

    - "get_session" is answered with "room_state" (to the asker); every change of the tracks is
      sent as "room_state" to every connection.
    - "restore_solo_states" sets the solo state of every track from "solo_states" by "index".
    - "transport_play" starts the transport and sends "transport_play" to every connection;
      "transport_stop" (or `setTransportPlaying (false)`) stops it and sends "transport_stop".
    - "ping" is answered with "pong" carrying "rs_version", "rs_build" and "rs_stale".
    - Other commands with a string "type" get an "ack" (when acks are on, the default); unknown
      ones also an "error".
    - Every command received is written as one line of JSON to `onCommandLogged`, and the newest
      ones (at most kMaxKeptCommands, and kMaxKeptBytes of their bodies) are kept for `getCommands`.

    A session is served only if its "room_state" fits in one message (1048576 bytes, the most the
    plug-in reads): `parseSession` and `setTracks` refuse larger ones.

    It runs on the server's thread and never listens on anything but the loopback interface.
    Every public method may be called from any thread, but `start` and `stop` from one thread at a
    time, never from the hooks. Set the two hooks before `start`.
*/
class SessionSim
{
public:
    /** A track as "room_state" carries it. */
    using Track = tavrin::RoomState::Track;

    struct ReceivedCommand
    {
        juce::int64 receivedMs = 0;     // wall clock
        int connectionId = 0;           // 1 for the first connection accepted, then 2, 3 ...
        juce::String type;              // empty when "type" was not a string
        juce::String id;                // empty when "id" was not a string
        juce::String json;              // the body as received
        juce::var message;              // the parsed object
    };

    static constexpr int kDefaultPort = 9877;

    /** The in-memory log of commands keeps the newest ones, within both bounds. */
    static constexpr size_t kMaxKeptCommands = 1000;
    static constexpr size_t kMaxKeptBytes = 16 << 20;

    /** A session file larger than this is not read: no session that fits in one message needs it. */
    static constexpr juce::int64 kMaxSessionFileBytes = 64 << 20;

    /** How long `sendMessage`, `sendText` and `sendRaw` wait for the bytes to leave. */
    static constexpr int kSendWaitMs = 10000;

    SessionSim();
    ~SessionSim();

    //==============================================================================
    /** Starts listening on 127.0.0.1:`port` (0 picks a free port; `getPort` tells which).
        Returns false when the port cannot be bound. Does nothing and returns true when running.
    */
    bool start (int port = kDefaultPort);

    /** Closes every connection and the listener and ends the thread. The session, the command
        log and the settings stay, so `start` again serves the same session.
    */
    void stop();

    bool isRunning() const;

    /** The bound port while running, else 0. */
    int getPort() const;

    int getNumConnections() const;

    /** Blocks until `count` connections are open, or the time-out; returns whether they are. */
    bool waitForConnections (int count, int timeoutMs) const;

    //==============================================================================
    /** Eight tracks with varied names, colours and pans, none muted or soloed. */
    static std::vector<Track> defaultSession();

    /** Reads tracks from JSON: {"tracks": [...]}, a "room_state" message, or a bare array. Keys as in
        "room_state"; a missing "index" is the position in the array, a missing "lom_id" 1000 plus it.
        Refuses, with the reason in `error`, text that is not such JSON and a session too large
        for one message.
    */
    static bool parseSession (const juce::String& json, std::vector<Track>& tracks, juce::String& error);
    static bool loadSessionFile (const juce::File& file, std::vector<Track>& tracks, juce::String& error);

    /** The most bytes a "room_state" of these tracks can take: with every track unsoloed, the
        largest sequence number and the transport stopped.
    */
    static size_t roomStateBytes (const std::vector<Track>& tracks);

    /** The "room_state" message for the current session. */
    juce::var makeRoomState() const;

    /** Replaces the session and sends "room_state" to every connection. A session whose
        "room_state" would not fit in one message is refused: false, and nothing changes.
    */
    bool setTracks (std::vector<Track> newTracks);
    std::vector<Track> getTracks() const;

    /** Solo state per Live index: element i is the solo of the track whose "index" is i (false
        where no track has that index); one longer than the largest index.
    */
    std::vector<bool> getSoloStates() const;

    bool isTransportPlaying() const;

    /** Starts or stops the transport and sends "transport_play" or "transport_stop". */
    void setTransportPlaying (bool shouldPlay);

    void setIdentity (const juce::String& version, const juce::String& build, bool stale);
    void setSendsAcks (bool shouldSendAcks);

    //==============================================================================
    /** The commands kept in memory, oldest first (the newest kMaxKeptCommands at most). */
    std::vector<ReceivedCommand> getCommands() const;
    std::vector<ReceivedCommand> getCommands (const juce::String& type) const;
    void clearCommands();

    /** Blocks until at least `count` commands of this type (any type when empty) are among the
        commands kept.
    */
    bool waitForCommands (const juce::String& type, int count, int timeoutMs) const;

    /** Called with each received command as one line of JSON (no line break, valid UTF-8), on the
        server thread.
    */
    std::function<void (const juce::String& jsonLine)> onCommandLogged;

    /** Called whenever the solo states or the transport change, with both, on the thread that made
        the change (the server thread for commands) and without any lock of the stand-in held.
    */
    std::function<void (const std::vector<bool>& soloStates, bool transportPlaying)> onStateChanged;

    //==============================================================================
    // Traffic for tests. Each returns the number of connections the bytes were written to in full,
    // waiting at most kSendWaitMs for them to leave (not at all when called from a hook).

    int sendMessage (const juce::var& message);
    int sendText (const juce::String& json);            // one frame with this body, if it fits one
    int sendRaw (const void* bytes, size_t numBytes);   // bytes exactly as given, no framing

    /** Closes every open connection (soon after the call); the listener stays. */
    void dropConnections();

    /** With false the server stops reading from its connections (a peer that never reads). */
    void setReading (bool shouldRead);

    /** With false commands are still read and logged, but nothing is sent in reply to them, so
        that a test's own bytes are all the connection carries (a peer that stalls mid-message).
    */
    void setAnswering (bool shouldAnswer);

private:
    /** A command as kept in memory: its body, parsed again when asked for. */
    struct KeptCommand
    {
        juce::int64 receivedMs = 0;
        int connectionId = 0;
        juce::String type, id, json;

        size_t bytes() const { return type.getNumBytesAsUTF8() + id.getNumBytesAsUTF8() + json.getNumBytesAsUTF8(); }
    };

    /** The server's events, kept out of the public interface. */
    struct Link : SessionServer::Handler
    {
        explicit Link (SessionSim& ownerToUse) : owner (ownerToUse) {}
        void messageReceived (int connectionId, const juce::String& body, const juce::var& message) override;

        SessionSim& owner;
    };

    void _handleCommand (int connectionId, const juce::String& text, const juce::var& message);
    void _keep (KeptCommand command);
    SessionServer::Frame _roomStateFrame();
    void _sessionChanged();
    bool _applyTransport (bool play);
    void _notifyStateChanged();
    static ReceivedCommand _received (const KeptCommand& kept);

    std::atomic<bool> answering { true };

    mutable juce::CriticalSection stateLock;
    std::vector<Track> tracks;
    bool transportPlaying = false;
    juce::String rsVersion { "1.4.0-sim" }, rsBuild { "kelvra-session-sim" };
    bool rsStale = false;
    bool sendsAcks = true;
    juce::int64 roomStateSequence = 0;
    SessionServer::Frame roomStateFrame;   // the current "room_state", encoded once; null when stale
    std::deque<KeptCommand> commands;
    size_t keptBytes = 0;

    // Last, so that the server (and its thread) goes first.
    Link link { *this };
    SessionServer server { link };

    JUCE_DECLARE_NON_COPYABLE (SessionSim)
};

} // namespace kelvra
