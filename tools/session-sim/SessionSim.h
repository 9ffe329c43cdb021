#pragma once

#include "bridge/SessionCodec.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kelvra
{

/** A stand-in for the DAW-side script: a TCP server on 127.0.0.1 that speaks the bridge framing
    (4-byte big-endian length, UTF-8 JSON body) and serves a session of tracks.

    - "get_session" is answered with "room_state" (to the asker); every change of the tracks is
      sent as "room_state" to every connection.
    - "restore_solo_states" sets the solo state of every track from "solo_states" by "index".
    - "transport_play" starts the transport and sends "transport_play" to every connection;
      "transport_stop" (or `setTransportPlaying (false)`) stops it and sends "transport_stop".
    - "ping" is answered with "pong" carrying "rs_version", "rs_build" and "rs_stale".
    - Other commands with a string "type" get an "ack" (when acks are on, the default); unknown
      ones also an "error".
    - Every command received is recorded and written as one JSON line to `onCommandLogged`.

    It runs on a thread of its own and never listens on anything but the loopback interface.
    Every public method may be called from any thread, but `start` and `stop` from one thread at a
    time. Set the two hooks before `start`.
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
    */
    static bool parseSession (const juce::String& json, std::vector<Track>& tracks, juce::String& error);
    static bool loadSessionFile (const juce::File& file, std::vector<Track>& tracks, juce::String& error);

    /** The "room_state" message for the current session. */
    juce::var makeRoomState() const;

    /** Replaces the session and sends "room_state" to every connection. */
    void setTracks (std::vector<Track> newTracks);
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
    std::vector<ReceivedCommand> getCommands() const;
    std::vector<ReceivedCommand> getCommands (const juce::String& type) const;
    void clearCommands();

    /** Blocks until at least `count` commands of this type (any type when empty) have arrived. */
    bool waitForCommands (const juce::String& type, int count, int timeoutMs) const;

    /** Called with each received command as one line of JSON (no line break), on the server thread. */
    std::function<void (const juce::String& jsonLine)> onCommandLogged;

    /** Called whenever the solo states or the transport change, with both, on the thread that made
        the change (the server thread for commands) and without any lock of the stand-in held.
    */
    std::function<void (const std::vector<bool>& soloStates, bool transportPlaying)> onStateChanged;

    //==============================================================================
    // Traffic for tests. Each returns the number of connections the bytes were written to in full.

    int sendMessage (const juce::var& message);
    int sendText (const juce::String& json);            // one frame with this body
    int sendRaw (const void* bytes, size_t numBytes);   // bytes exactly as given, no framing

    /** Closes every open connection; the listener stays. */
    void dropConnections();

    /** With false the server stops reading from its connections (a peer that never reads). */
    void setReading (bool shouldRead);

    /** With false commands are still read and logged, but nothing is sent in reply to them, so
        that a test's own bytes are all the connection carries (a peer that stalls mid-message).
    */
    void setAnswering (bool shouldAnswer);

private:
    class Server;
    struct Connection;

    void _handleCommand (Connection& connection, const juce::String& text,
                         std::vector<juce::String>& loggedLines, bool& stateChanged);
    int _broadcast (const juce::MemoryBlock& bytes);
    bool _writeTo (Connection& connection, const juce::MemoryBlock& bytes);
    bool _reply (Connection& connection, const juce::var& message);
    bool _applyTransport (bool play);
    void _notifyStateChanged();
    void _serviceOnce();

    mutable juce::CriticalSection connectionsLock;     // taken before stateLock when both are held
    std::unique_ptr<juce::StreamingSocket> listener;
    std::vector<std::unique_ptr<Connection>> connections;
    int nextConnectionId = 1;
    int boundPort = 0;
    std::atomic<bool> reading { true }, answering { true };

    mutable juce::CriticalSection stateLock;
    std::vector<Track> tracks;
    bool transportPlaying = false;
    juce::String rsVersion { "1.4.0-sim" }, rsBuild { "kelvra-session-sim" };
    bool rsStale = false;
    bool sendsAcks = true;
    juce::int64 roomStateSequence = 0;
    std::vector<ReceivedCommand> commands;

    std::unique_ptr<Server> server;
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE (SessionSim)
};

} // namespace kelvra
