#pragma once

#include "bridge/BridgeProtocol.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvra
{

/** The DAW side of the session link: a TCP server on 127.0.0.1 that speaks the plug-in's framing
    (a 4-byte big-endian length, then a UTF-8 JSON body of 1 to 1048576 bytes) with any number of
    plug-in windows at once. It knows connections and messages, nothing of sessions or commands:
    kelvra-session-sim and kelvra-ardour-link put their own on top of it through a `Handler`.

    @code
    struct Link : kelvra::SessionServer::Handler
    {
        void messageReceived (int connection, const juce::String&, const juce::var& message) override
        {
            if (tavrin::session::typeOf (message) == "get_session")
                server->send (connection, tavrin::bridge::toJsonLine (currentRoomState()));
        }

        kelvra::SessionServer* server = nullptr;
    };

    Link link;
    kelvra::SessionServer server (link);
    link.server = &server;
    server.start (9877);             // 127.0.0.1 only; 0 picks a free port (getPort tells which)
    server.broadcast (roomStateJson);  // to every open connection, from any thread
    server.stop();
    @endcode

    Every connection lives by the rules the plug-in keeps for its own end, so that no peer can
    stall the server or any other peer:
    - One I/O thread serves every connection through non-blocking sockets: a read takes what has
      arrived (at most kReadSliceBytes per connection and pass), a write what the socket takes
      (at most kWriteSliceBytes); neither ever waits.
    - A message whose first byte has arrived must be complete within `Limits::messageTimeoutMs`.
    - An outgoing message must have left within `Limits::writeTimeoutMs` of reaching the head of
      its connection's queue.
    - A connection's queue holds at most `Limits::maxQueuedBytes` waiting to be sent.
    - A header announcing 0 or more than 1048576 bytes, or a body that decodes to an empty text
      (its first byte is 0), is a protocol error.
    Breaking one of these closes that connection, and only that one, with the reason given to
    `Handler::connectionClosed`. Bodies that are not a JSON object (invalid JSON, nested deeper
    than bridge::kMaxNestingDepth, an array...) are dropped and the connection stays, as the
    plug-in does with its inbound messages. Strings of the messages handed over are valid Unicode
    (bridge::parseJson). At most `Limits::maxConnections` are open at once: more are closed as
    soon as they are accepted.

    Outgoing messages are framed once (`makeFrame`) and may be shared by any number of queues.
    No body larger than 1048576 bytes is ever sent: the plug-in would drop the connection.

    Threads. `start`, `stop` and the destructor are called from one thread at a time, never from
    a handler. Everything else may be called from any thread, handlers included, and never waits
    on the network (only `broadcast` with a wait, which it skips on the I/O thread). The handler's
    functions run on the I/O thread, one at a time and without any lock of the server held, in
    order for each connection: `connectionOpened`, its messages, `connectionClosed` (for the
    connections still open when the server stops, on the thread that calls `stop`). No connection
    is served while a handler runs, so handlers should return quickly.

    POSIX only (poll and a self-pipe wake the I/O thread).
*/
class SessionServer
{
public:
    /** An encoded message: header and body, shared by every queue it is put in. */
    using Frame = std::shared_ptr<const juce::MemoryBlock>;

    struct Limits
    {
        int messageTimeoutMs = 10000;       // the plug-in's own rule for the messages it reads
        int writeTimeoutMs = 2000;          // the plug-in's own rule for the messages it sends
        size_t maxQueuedBytes = 4 << 20;    // per connection: four largest messages
        int maxConnections = 32;
    };

    static constexpr int kReadSliceBytes = 256 * 1024;
    static constexpr int kWriteSliceBytes = 1 << 20;
    static constexpr int kTickMs = 50;      // deadlines are checked at least this often

    enum class CloseReason
    {
        peerClosed,       // the peer closed the connection, or it broke
        protocolError,    // a header out of range, or an empty body
        messageTimeout,   // a message not complete within messageTimeoutMs of its first byte
        writeTimeout,     // a message not sent within writeTimeoutMs of reaching the head of the queue
        queueFull,        // more than maxQueuedBytes would have been waiting
        closedByOwner,    // `close` or `closeAll`
        serverStopped     // `stop`
    };

    /** "peer_closed", "protocol_error", "message_timeout", "write_timeout", "queue_full",
        "closed_by_owner" or "server_stopped".
    */
    static const char* describe (CloseReason reason) noexcept;

    /** What the owner hears; every function runs on the I/O thread (see the class notes). */
    class Handler
    {
    public:
        virtual ~Handler() = default;

        /** A connection was accepted. Ids count up from 1 over the server's life, restarts included. */
        virtual void connectionOpened (int connectionId) { juce::ignoreUnused (connectionId); }

        /** One message: its body as received and the JSON object parsed from it. */
        virtual void messageReceived (int connectionId, const juce::String& body, const juce::var& message) = 0;

        /** The connection is gone; nothing more will be sent on it. */
        virtual void connectionClosed (int connectionId, CloseReason reason) { juce::ignoreUnused (connectionId, reason); }
    };

    explicit SessionServer (Handler& handlerToUse);
    SessionServer (Handler& handlerToUse, Limits limitsToUse);

    /** Stops the server. */
    ~SessionServer();

    //==============================================================================
    /** Listens on 127.0.0.1:`port` (0: a free port) and starts the I/O thread. False when the
        port cannot be bound. Does nothing and returns true while running.
    */
    bool start (int port);

    /** Stops accepting (so a client that reconnects at once is refused rather than left in a
        backlog), ends the I/O thread, then closes every connection with `serverStopped`.
        Messages still queued are not sent.
    */
    void stop();

    bool isRunning() const noexcept { return running.load(); }

    /** The bound port while running, else 0. */
    int getPort() const noexcept { return boundPort.load(); }

    /** Connections open and not being closed. */
    int getNumConnections() const;
    std::vector<int> getConnectionIds() const;

    //==============================================================================
    /** The frame of a JSON text, or null when its body would be empty or larger than 1048576
        bytes (the plug-in refuses those).
    */
    static Frame makeFrame (const juce::String& json);

    /** Queues a message for one connection. False when the frame is null, the connection is not
        open, or its queue would hold more than maxQueuedBytes (the connection is then closed with
        `queueFull`).
    */
    bool send (int connectionId, const Frame& frame);
    bool send (int connectionId, const juce::String& json) { return send (connectionId, makeFrame (json)); }

    /** Queues a message for every open connection and returns how many it was queued for.

        With `waitMs` above 0 it then waits, at most that long, until every copy has been sent or
        its connection has closed, and returns how many were sent in full. It does not wait when
        called on the I/O thread (from a handler).
    */
    int broadcast (const Frame& frame, int waitMs = 0);
    int broadcast (const juce::String& json, int waitMs = 0) { return broadcast (makeFrame (json), waitMs); }

    /** The bytes exactly as given, without framing or checks, to every open connection: traffic
        that breaks the protocol, for tests. Waits as `broadcast` does.
    */
    int broadcastRaw (const void* bytes, size_t numBytes, int waitMs = 0);

    /** Closes a connection, or every one, soon after the call (on the I/O thread), with
        `closedByOwner`. What is still queued is not sent.
    */
    void close (int connectionId);
    void closeAll();

    /** With false, nothing more is read from any connection (the server stops reading, as a
        stalled peer would); deadlines of messages already started still run.
    */
    void setReading (bool shouldRead);

private:
    class IoThread;
    struct Ticket;
    struct Connection;

    struct Event
    {
        enum class Kind { opened, message, closed } kind;
        int connectionId = 0;
        juce::String body;
        CloseReason reason = CloseReason::peerClosed;
    };

    void _serve();
    void _acceptPending (std::vector<Event>& events);
    void _read (Connection& connection, juce::uint32 now, std::vector<Event>& events);
    void _write (Connection& connection, juce::uint32 now);
    void _close (Connection& connection, CloseReason reason, std::vector<Event>& events);
    void _dispatch (std::vector<Event>& events);
    bool _queue (Connection& connection, const Frame& frame, const std::shared_ptr<Ticket>& ticket, juce::uint32 now);
    int _broadcast (const Frame& frame, int waitMs);
    void _wake() noexcept;
    bool _isIoThread() const noexcept;

    Handler& handler;
    const Limits limits;

    // Guards the connection list, every connection's queue and closing mark, and `reading`.
    mutable std::mutex lock;
    std::condition_variable settled;    // a ticket's last copy was sent or dropped
    std::vector<std::unique_ptr<Connection>> connections;
    int nextConnectionId = 1;
    bool reading = true;

    std::unique_ptr<juce::StreamingSocket> listener;
    int wakeRead = -1, wakeWrite = -1;
    std::unique_ptr<IoThread> ioThread;
    std::atomic<juce::Thread::ThreadID> ioThreadId { nullptr };
    std::atomic<bool> running { false };
    std::atomic<int> boundPort { 0 };

    JUCE_DECLARE_NON_COPYABLE (SessionServer)
};

} // namespace kelvra
