/*
 * A loopback TCP server whose single I/O thread (`_serve`) polls a self-pipe, the listener and
 * every connection each pass. On each pass it accepts, reads framed messages into each
 * connection's decoder, writes queued frames in bounded slices, and enforces the message, write
 * and queue limits by marking connections `closing`. Other threads only queue frames (`send`,
 * `broadcast`) or set marks under the one lock, then write a byte to the pipe so the poll returns
 * at once. Opened, message and closed events are gathered while the lock is held and handed to the
 * handler by `_dispatch` once it is released. A `Ticket` shared by the copies of one broadcast,
 * together with the `settled` condition variable, lets a waiting broadcast return when its last
 * copy is sent or dropped.
 */
#include "SessionServer.h"

#include "bridge/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kelvra
{

namespace
{
using tavrin::bridge::BridgeFrameDecoder;

// Bounds the accepts of one pass so a burst of connects cannot keep the thread from serving
// existing peers; the rest stay in the backlog, and poll reports the listener again on the next
// pass.
constexpr int kMaxAcceptsPerPass = 64;

juce::uint32 millisecondCounter() noexcept
{
    return juce::Time::getMillisecondCounter();
}

// Unsigned subtraction wraps, so spans stay right across the counter's wraparound: start
// 0xFFFFFFF0 and now 0x10 give 32.
int elapsedSince (juce::uint32 start, juce::uint32 now) noexcept
{
    return (int) (now - start);
}

// Keeps the descriptor's other flags and reports failure of either fcntl call.
bool setNonBlocking (int fd) noexcept
{
    const auto flags = ::fcntl (fd, F_GETFL, 0);
    return flags != -1 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) != -1;
}
} // namespace

//==============================================================================
/** One message queued for one or more connections: counts the copies still pending and those
    sent in full, for a `broadcast` that waits.
*/
struct SessionServer::Ticket
{
    // Copies still queued and neither sent nor dropped; at zero the waiting broadcast is woken.
    // `sent` counts only copies written in full.
    int pending = 0;    // under the server's lock
    int sent = 0;
};

struct SessionServer::Connection
{
    struct Outgoing
    {
        Frame frame;
        std::shared_ptr<Ticket> ticket;   // null when nobody waits for it
    };

    int id = 0;
    std::unique_ptr<juce::StreamingSocket> socket;

    // I/O thread only.
    BridgeFrameDecoder decoder;
    // The pass time at which the current inbound message's first byte arrived, compared with
    // messageTimeoutMs.
    juce::uint32 messageStartMs = 0;
    size_t headOffset = 0;              // bytes of the queue's head already sent

    // Under the server's lock.
    std::deque<Outgoing> queue;
    size_t queuedBytes = 0;
    // Refreshed when a frame becomes the head, so the write deadline runs from that moment, not
    // from when the frame was queued.
    juce::uint32 headSinceMs = 0;       // when the current head reached the head
    // Any thread may set this under the lock; only `_close` actually closes the socket and drops
    // the queue.
    bool closing = false;
    CloseReason closeReason = CloseReason::closedByOwner;
};

class SessionServer::IoThread : public juce::Thread
{
public:
    explicit IoThread (SessionServer& ownerToUse) : juce::Thread ("SessionServer"), owner (ownerToUse) {}

    void run() override { owner._serve(); }

private:
    SessionServer& owner;
};

//==============================================================================
const char* SessionServer::describe (CloseReason reason) noexcept
{
    switch (reason)
    {
        case CloseReason::peerClosed:     return "peer_closed";
        case CloseReason::protocolError:  return "protocol_error";
        case CloseReason::messageTimeout: return "message_timeout";
        case CloseReason::writeTimeout:   return "write_timeout";
        case CloseReason::queueFull:      return "queue_full";
        case CloseReason::closedByOwner:  return "closed_by_owner";
        case CloseReason::serverStopped:  return "server_stopped";
    }

    return "";
}

SessionServer::SessionServer (Handler& handlerToUse)
    : SessionServer (handlerToUse, Limits())
{
}

SessionServer::SessionServer (Handler& handlerToUse, Limits limitsToUse)
    : handler (handlerToUse), limits (limitsToUse)
{
    // The pipe lives as long as the server, so a wake from any thread at any time writes into it
    // and never into a descriptor that has been closed and reused.
    int fds[2] = { -1, -1 };

    // If the pipe cannot be made, wakeRead stays -1: `start` then refuses to run and `_wake` does
    // nothing.
    if (::pipe (fds) == 0)
    {
        for (auto fd : fds)
        {
            // Non-blocking, so `_wake` never blocks on a full pipe and the drain loop in `_serve`
            // ends once the pipe is empty.
            setNonBlocking (fd);
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        }

        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
}

SessionServer::~SessionServer()
{
    stop();

    if (wakeRead >= 0)
    {
        ::close (wakeRead);
        ::close (wakeWrite);
    }
}

bool SessionServer::start (int port)
{
    // While running, the port argument is ignored and the first binding stays.
    if (running.load())
        return true;

    auto socket = std::make_unique<juce::StreamingSocket>();

    // The listener must not block, since `_acceptPending` relies on a null return when nothing is
    // pending.
    if (wakeRead < 0 || ! socket->createListener (port, "127.0.0.1") || ! setNonBlocking (socket->getRawSocketHandle()))
        return false;

    boundPort = socket->getBoundPort();
    listener = std::move (socket);

    ioThread = std::make_unique<IoThread> (*this);
    running = true;
    ioThread->startThread();
    return true;
}

void SessionServer::stop()
{
    // Null when never started or already stopped, so a second stop (and the destructor after stop)
    // does nothing.
    if (ioThread == nullptr)
        return;

    running = false;
    ioThread->signalThreadShouldExit();
    // Without the wake the thread would notice the exit request only when its poll times out, up
    // to kTickMs later.
    _wake();

    // Every pass of the I/O thread is bounded (non-blocking I/O, a poll of kTickMs), so it ends;
    // only a handler that never returns could hold it.
    ioThread->waitForThreadToExit (-1);
    ioThread.reset();

    // The port goes first: a client that reconnects the moment its connection closes must find
    // it refused, not a backlog about to be reset.
    listener.reset();
    boundPort = 0;

    // Events are collected under the lock but dispatched after it is released, so a handler may
    // call `send` or `close` without deadlocking on the non-recursive mutex.
    std::vector<Event> events;

    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto& connection : connections)
            _close (*connection, CloseReason::serverStopped, events);

        connections.clear();
    }

    _dispatch (events);
}

int SessionServer::getNumConnections() const
{
    const std::lock_guard<std::mutex> sl (lock);
    // Connections marked closing but not yet closed by the I/O thread are already left out.
    return (int) std::count_if (connections.begin(), connections.end(), [] (const auto& c) { return ! c->closing; });
}

std::vector<int> SessionServer::getConnectionIds() const
{
    const std::lock_guard<std::mutex> sl (lock);
    std::vector<int> ids;

    for (const auto& connection : connections)
        if (! connection->closing)
            ids.push_back (connection->id);

    return ids;
}

//==============================================================================
SessionServer::Frame SessionServer::makeFrame (const juce::String& json)
{
    // The body size is the encoded size minus the header; a text that encodes to no body, or to
    // more than kMaxBodyBytes, yields null and is never queued.
    auto frame = std::make_shared<const juce::MemoryBlock> (tavrin::bridge::encodeFrame (json));
    const auto bodyBytes = frame->getSize() - (size_t) tavrin::bridge::kHeaderBytes;

    if (bodyBytes == 0 || bodyBytes > tavrin::bridge::kMaxBodyBytes)
        return nullptr;

    return frame;
}

bool SessionServer::send (int connectionId, const Frame& frame)
{
    if (frame == nullptr)
        return false;

    bool queued = false;

    {
        const std::lock_guard<std::mutex> sl (lock);

        // Ids are unique, so at most one connection matches.
        for (auto& connection : connections)
            if (connection->id == connectionId)
                queued = _queue (*connection, frame, nullptr, millisecondCounter());
    }

    _wake();
    return queued;
}

int SessionServer::broadcast (const Frame& frame, int waitMs)
{
    return frame != nullptr ? _broadcast (frame, waitMs) : 0;
}

int SessionServer::broadcastRaw (const void* bytes, size_t numBytes, int waitMs)
{
    if (numBytes == 0)
        return 0;

    return _broadcast (std::make_shared<const juce::MemoryBlock> (bytes, numBytes), waitMs);
}

int SessionServer::_broadcast (const Frame& frame, int waitMs)
{
    // On the I/O thread a wait could only time out, because only that thread sends the copies; the
    // queued count is returned instead.
    const auto wait = waitMs > 0 && ! _isIoThread();
    auto ticket = wait ? std::make_shared<Ticket>() : nullptr;
    int queued = 0;

    {
        const std::lock_guard<std::mutex> sl (lock);
        const auto now = millisecondCounter();

        for (auto& connection : connections)
            if (_queue (*connection, frame, ticket, now))
                ++queued;
    }

    _wake();

    if (! wait)
        return queued;

    std::unique_lock<std::mutex> sl (lock);
    // On timeout it returns the copies sent so far, which may be fewer than were queued; the
    // ticket outlives the call through the queues that still hold it.
    settled.wait_for (sl, std::chrono::milliseconds (waitMs), [&ticket] { return ticket->pending == 0; });
    return ticket->sent;
}

bool SessionServer::_queue (Connection& connection, const Frame& frame, const std::shared_ptr<Ticket>& ticket, juce::uint32 now)
{
    if (connection.closing)
        return false;

    // With the default 4 MiB limit, 3.5 MiB already queued plus a 1 MiB frame exceeds it, so the
    // connection is closed rather than sent a stream with a gap.
    if (connection.queuedBytes + frame->getSize() > limits.maxQueuedBytes)
    {
        // A peer this far behind is not reading; what it missed cannot be left out of the stream.
        connection.closing = true;
        connection.closeReason = CloseReason::queueFull;
        return false;
    }

    // Only a frame entering an empty queue becomes the head at once and starts its write deadline.
    if (connection.queue.empty())
        connection.headSinceMs = now;

    connection.queue.push_back ({ frame, ticket });
    connection.queuedBytes += frame->getSize();

    if (ticket != nullptr)
        ++ticket->pending;

    return true;
}

void SessionServer::close (int connectionId)
{
    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto& connection : connections)
        {
            // A connection already closing keeps its first reason.
            if (connection->id == connectionId && ! connection->closing)
            {
                connection->closing = true;
                connection->closeReason = CloseReason::closedByOwner;
            }
        }
    }

    _wake();
}

void SessionServer::closeAll()
{
    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto& connection : connections)
        {
            if (! connection->closing)
            {
                connection->closing = true;
                connection->closeReason = CloseReason::closedByOwner;
            }
        }
    }

    _wake();
}

void SessionServer::setReading (bool shouldRead)
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Takes effect on the next pass, which the wake brings forward.
        reading = shouldRead;
    }

    _wake();
}

//==============================================================================
void SessionServer::_wake() noexcept
{
    if (wakeWrite >= 0)
    {
        const char byte = 0;
        // Several wakes before a drain only leave the pipe readable, so a write that fails on a
        // full pipe loses nothing.
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);   // a full pipe wakes it as well
    }
}

bool SessionServer::_isIoThread() const noexcept
{
    // Before the thread starts and after `_serve` returns, the stored id is null.
    return juce::Thread::getCurrentThreadId() == ioThreadId.load();
}

void SessionServer::_serve()
{
    ioThreadId = juce::Thread::getCurrentThreadId();

    std::vector<pollfd> polled;
    std::vector<Event> events;

    while (! juce::Thread::currentThreadShouldExit())
    {
        // What to wait for: the wake pipe, new connections, and on each connection input (while
        // reading) and room for output (while something waits to be sent).
        polled.clear();
        // The wake pipe sits at index 0 and the listener at 1, so connection i is at i + 2; the
        // loop below relies on this order.
        polled.push_back ({ wakeRead, POLLIN, 0 });
        polled.push_back ({ listener->getRawSocketHandle(), POLLIN, 0 });

        {
            const std::lock_guard<std::mutex> sl (lock);

            for (const auto& connection : connections)
            {
                short wanted = 0;

                // While not reading, input is not asked for, so data piles up in the kernel
                // buffers and the peer's own sends eventually stall.
                if (reading && ! connection->closing)
                    wanted |= POLLIN;

                if (! connection->queue.empty() && ! connection->closing)
                    wanted |= POLLOUT;

                // A closing connection is still polled, with no events asked for, so positions
                // keep matching the connection list.
                polled.push_back ({ connection->socket->getRawSocketHandle(), wanted, 0 });
            }
        }

        // Poll returns within kTickMs, so deadlines are checked even with no traffic; on a real
        // error the thread sleeps instead of spinning, and revents stay 0 as initialised.
        if (::poll (polled.data(), (nfds_t) polled.size(), kTickMs) < 0 && errno != EINTR)
            juce::Thread::sleep (kTickMs);

        if ((polled[0].revents & POLLIN) != 0)
        {
            char drain[256];

            // Emptying the pipe lets the next poll sleep until a new wake.
            while (::read (wakeRead, drain, sizeof (drain)) > 0)
            {
            }
        }

        // Checked right after waking, so `stop` finds the thread leaving without serving another
        // pass.
        if (juce::Thread::currentThreadShouldExit())
            break;

        // Connections accepted now come after the ones polled, so positions still match.
        const auto numPolled = polled.size() - 2;

        // `_acceptPending` appends, so entries below numPolled still line up with their poll
        // results.
        if ((polled[1].revents & POLLIN) != 0)
            _acceptPending (events);

        {
            const std::lock_guard<std::mutex> sl (lock);
            const auto now = millisecondCounter();

            for (size_t i = 0; i < connections.size(); ++i)
            {
                auto& connection = connections[i];

                // Hung up or broken while nothing is read from it: nothing more can be sent either
                // (and poll would report it again at once, for ever).
                if (! reading && i < numPolled && (polled[i + 2].revents & (POLLHUP | POLLERR)) != 0
                    && ! connection->closing)
                {
                    connection->closing = true;
                    connection->closeReason = CloseReason::peerClosed;
                }

                // Read comes before write; a failure in `_read` marks the connection closing,
                // which skips its write and deadline checks.
                if (! connection->closing && reading)
                    _read (*connection, now, events);

                if (! connection->closing)
                    _write (*connection, now);

                if (connection->closing)
                    continue;

                // At most one deadline fires per pass, and the message deadline is checked first.
                if (connection->decoder.isMidMessage() && elapsedSince (connection->messageStartMs, now) > limits.messageTimeoutMs)
                {
                    connection->closing = true;
                    connection->closeReason = CloseReason::messageTimeout;
                }
                else if (! connection->queue.empty() && elapsedSince (connection->headSinceMs, now) > limits.writeTimeoutMs)
                {
                    connection->closing = true;
                    connection->closeReason = CloseReason::writeTimeout;
                }
            }

            // Every close happens here, under the lock, so a request from another thread is
            // carried out on the next pass, which its wake brings forward.
            for (auto& connection : connections)
                if (connection->closing)
                    _close (*connection, connection->closeReason, events);

            // `_close` has reset the socket of each closed connection, which is how they are
            // picked out for removal.
            connections.erase (std::remove_if (connections.begin(), connections.end(),
                                               [] (const auto& c) { return c->socket == nullptr; }),
                               connections.end());
        }

        // Handlers run before the next poll, so no connection is served while one runs.
        _dispatch (events);
    }

    // Cleared so later calls from any thread are not mistaken for calls from the I/O thread.
    ioThreadId = nullptr;
}

void SessionServer::_acceptPending (std::vector<Event>& events)
{
    for (int i = 0; i < kMaxAcceptsPerPass; ++i)
    {
        // The listener does not block: nothing pending gives null at once.
        std::unique_ptr<juce::StreamingSocket> accepted (listener->waitForNextConnection());

        if (accepted == nullptr)
            return;

        // A socket that fails preparation is closed when `accepted` goes out of scope.
        if (! tavrin::socketio::prepare (*accepted))
            continue;

        const std::lock_guard<std::mutex> sl (lock);

        // Connections already marked closing no longer take up a slot.
        const auto open = std::count_if (connections.begin(), connections.end(), [] (const auto& c) { return ! c->closing; });

        // The surplus socket is destroyed here, closing it, and accepting goes on.
        if (open >= limits.maxConnections)
            continue;   // closed as it goes

        auto connection = std::make_unique<Connection>();
        // The counter is never reset, so ids stay unique across restarts.
        connection->id = nextConnectionId++;
        connection->socket = std::move (accepted);
        // Queued before any of this connection's messages, so the handler sees the open first.
        events.push_back ({ Event::Kind::opened, connection->id, {}, CloseReason::peerClosed });
        connections.push_back (std::move (connection));
    }
}

void SessionServer::_read (Connection& connection, juce::uint32 now, std::vector<Event>& events)
{
    auto& decoder = connection.decoder;
    // Caps the bytes read per connection and pass, so one busy peer cannot starve the others.
    int budget = kReadSliceBytes;

    while (budget > 0)
    {
        const auto wasMidMessage = decoder.isMidMessage();
        // Asks only for what the decoder wants next, so one receive never runs past the end of a
        // message.
        const auto wanted = juce::jmin (budget, decoder.getBytesWanted());
        const auto received = tavrin::socketio::receiveSome (*connection.socket, decoder.getWritePointer(), wanted);

        // Nothing more has arrived; a partial message waits in the decoder for the next pass.
        if (received == tavrin::socketio::kWouldBlock)
            return;

        // 0 is an orderly close by the peer and a negative value a broken connection; both are
        // reported as peerClosed.
        if (received <= 0)
        {
            connection.closing = true;
            connection.closeReason = CloseReason::peerClosed;
            return;
        }

        // With the default 10000 ms, a message whose first byte arrives at 1000 ms and is still
        // incomplete after 11000 ms closes the connection.
        if (! wasMidMessage)
            connection.messageStartMs = now;

        budget -= received;
        const auto status = decoder.commit (received);

        if (status == BridgeFrameDecoder::Status::failed)
        {
            connection.closing = true;
            connection.closeReason = CloseReason::protocolError;
            return;
        }

        // Only the raw body is kept here; parsing waits for `_dispatch`, outside the lock.
        if (status == BridgeFrameDecoder::Status::messageReady)
            events.push_back ({ Event::Kind::message, connection.id, decoder.takeMessage(), CloseReason::peerClosed });
    }
}

void SessionServer::_write (Connection& connection, juce::uint32 now)
{
    int budget = kWriteSliceBytes;

    while (! connection.queue.empty() && budget > 0)
    {
        auto& head = connection.queue.front();
        const auto* bytes = static_cast<const char*> (head.frame->getData());
        const auto size = head.frame->getSize();
        // A 1.5 MiB frame with a 1 MiB budget sends at most 1 MiB now; headOffset resumes it on
        // the next pass.
        const auto chunk = (int) juce::jmin ((size_t) budget, size - connection.headOffset);
        const auto sent = tavrin::socketio::sendSome (*connection.socket, bytes + connection.headOffset, chunk);

        if (sent == tavrin::socketio::kWouldBlock)
            return;

        if (sent < 0)
        {
            connection.closing = true;
            connection.closeReason = CloseReason::peerClosed;
            return;
        }

        budget -= sent;
        connection.headOffset += (size_t) sent;

        if (connection.headOffset < size)
            continue;

        // `_serve` holds the lock here, so the ticket's counts change consistently with the
        // waiter's predicate.
        if (head.ticket != nullptr)
        {
            ++head.ticket->sent;

            if (--head.ticket->pending == 0)
                settled.notify_all();
        }

        connection.queuedBytes -= size;
        connection.headOffset = 0;
        // The next frame becomes the head now and starts its own write deadline.
        connection.headSinceMs = now;
        connection.queue.pop_front();
    }
}

void SessionServer::_close (Connection& connection, CloseReason reason, std::vector<Event>& events)
{
    // A null socket means the connection is already closed, so a repeated close emits no second
    // event.
    if (connection.socket == nullptr)
        return;

    connection.socket.reset();   // closes it

    // Unsent copies are dropped without counting as sent, but they still release a waiting
    // broadcast instead of leaving it to time out.
    for (auto& outgoing : connection.queue)
        if (outgoing.ticket != nullptr && --outgoing.ticket->pending == 0)
            settled.notify_all();

    connection.queue.clear();
    connection.queuedBytes = 0;
    connection.closing = true;
    events.push_back ({ Event::Kind::closed, connection.id, {}, reason });
}

void SessionServer::_dispatch (std::vector<Event>& events)
{
    for (auto& event : events)
    {
        switch (event.kind)
        {
            case Event::Kind::opened:
                handler.connectionOpened (event.connectionId);
                break;

            case Event::Kind::message:
            {
                juce::var message;

                // Bodies that do not parse, or are not an object, are dropped silently and the
                // connection stays open.
                if (tavrin::bridge::parseJson (event.body, message) && tavrin::bridge::isJsonObject (message))
                    handler.messageReceived (event.connectionId, event.body, message);

                break;
            }

            case Event::Kind::closed:
                handler.connectionClosed (event.connectionId, event.reason);
                break;
        }
    }

    // Emptied so the caller can reuse the same vector on the next pass.
    events.clear();
}

} // namespace kelvra
