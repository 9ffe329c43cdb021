#include "bridge/TcpBridgeClient.h"

#include "bridge/PluginLogger.h"
#include "bridge/SessionCodec.h"
#include "bridge/SocketIo.h"

#include <juce_events/juce_events.h>

#include <utility>

namespace tavrin
{

namespace
{
juce::uint32 millisecondCounter() noexcept
{
    return juce::Time::getMillisecondCounter();
}

int millisecondsSince (juce::uint32 start) noexcept
{
    return (int) (juce::Time::getMillisecondCounter() - start);
}
} // namespace

TcpBridgeClient::TcpBridgeClient()
    : juce::Thread ("Tavrin-TcpBridge")
{
}

TcpBridgeClient::~TcpBridgeClient()
{
    disconnect();

    // Every wait of the bridge thread is bounded (a connection attempt, the longest, by
    // kConnectTimeoutMs), so this returns; the members must not go while the thread still runs.
    waitForThreadToExit (-1);
}

//==============================================================================
void TcpBridgeClient::connect (const juce::String& hostToUse, int portToUse)
{
    {
        const juce::ScopedLock sl (socketLock);
        host = hostToUse;
        port = portToUse;
    }

    // A thread still winding down from a disconnect that timed out cannot be restarted yet.
    if (isThreadRunning() && threadShouldExit())
        waitForThreadToExit (kStopTimeoutMs);

    if (! isThreadRunning())
    {
        reconnectDelayMs = kInitialReconnectDelayMs;
        backOffBeforeNextAttempt = false;
        startThread (juce::Thread::Priority::low);
    }
}

juce::String TcpBridgeClient::sendCommand (const juce::var& command)
{
    auto* object = command.getDynamicObject();

    if (object == nullptr)
        return {};

    juce::String id;
    const auto existing = object->getProperty ("id");

    if (existing.isString() && existing.toString().isNotEmpty())
    {
        id = existing.toString();
    }
    else
    {
        id = juce::Uuid().toString();
        object->removeProperty ("id");      // so the new id stands last among the keys
        object->setProperty ("id", id);
    }

    const auto json = bridge::toJsonLine (command);

    {
        const juce::ScopedLock sl (queueLock);

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        commandFifo.prepareToWrite (1, start1, size1, start2, size2);

        if (size1 + size2 < 1)
        {
            auto* data = new juce::DynamicObject();
            data->setProperty ("queue_size", kQueueSlots);
            data->setProperty ("cmd_id", id);
            PluginLogger::instance().warning ("TCP command queue full", juce::var (data));
            return {};
        }

        writeIndex = size1 > 0 ? start1 : start2;
        commandSlots[(size_t) writeIndex] = json;
        writeIndex = (writeIndex + 1) % kQueueSlots;
        commandFifo.finishedWrite (1);
    }

    notify();   // cuts a reconnect wait short
    return id;
}

void TcpBridgeClient::disconnect (int flushTimeoutMs)
{
    if (flushTimeoutMs > 0 && isThreadRunning() && ! threadShouldExit())
    {
        notify();
        const auto flushStart = millisecondCounter();

        while (connected.load() && getNumQueuedCommands() > 0 && isThreadRunning()
               && millisecondsSince (flushStart) < flushTimeoutMs)
            juce::Thread::sleep (2);
    }

    const auto stopStart = millisecondCounter();
    signalThreadShouldExit();
    notify();

    {
        // The bridge thread holds this lock for one slice at most, never across a connection attempt.
        const juce::ScopedLock sl (socketLock);

        if (socket != nullptr)
            socket->close();
    }

    // No forced kill: a killed thread could leave a lock held for good. Every slice of the thread
    // checks the exit flag, so it ends well within this time.
    waitForThreadToExit (juce::jmax (0, kStopTimeoutMs - millisecondsSince (stopStart)));

    // The thread re-reads the pointer under the lock before every use, so this is safe even if it
    // were still running.
    const juce::ScopedLock sl (socketLock);
    socket.reset();
}

int TcpBridgeClient::getNumQueuedCommands() const
{
    const juce::ScopedLock sl (queueLock);
    return commandFifo.getNumReady();
}

bridge::PeerIdentity TcpBridgeClient::getPeerIdentity() const
{
    const juce::ScopedLock sl (identityLock);
    return { rsVersion, rsBuild, rsStale };
}

//==============================================================================
void TcpBridgeClient::run()
{
    while (! threadShouldExit())
    {
        _postRoomStateIfDue();

        if (! connected.load())
        {
            // A connection that ended badly was an attempt that failed, however it started. The
            // wait is not cut short by queued commands: the editor queues one on every connection.
            if (std::exchange (backOffBeforeNextAttempt, false))
            {
                _backOff (false);

                if (threadShouldExit())
                    break;
            }

            if (! _connectOnce())
            {
                if (threadShouldExit())
                    break;

                _backOff (true);
                continue;
            }

            lastPingMs = juce::Time::currentTimeMillis();
        }

        _sendQueue();

        if (threadShouldExit())
            break;

        _heartbeat();

        if (threadShouldExit())
            break;

        _readSlice();
    }

    const juce::ScopedLock sl (socketLock);

    socket.reset();   // closes it
}

bool TcpBridgeClient::_connectOnce()
{
    juce::String targetHost;
    int targetPort = 0;

    {
        const juce::ScopedLock sl (socketLock);
        targetHost = host;
        targetPort = port;
        socket.reset();
    }

    // The attempt (up to kConnectTimeoutMs) runs on a socket no other thread can see yet, so it
    // holds no lock and `disconnect` never waits for it.
    auto fresh = std::make_unique<juce::StreamingSocket>();
    const auto ok = fresh->connect (targetHost, targetPort, kConnectTimeoutMs) && socketio::prepare (*fresh);

    if (threadShouldExit())
        return false;

    const juce::ScopedLock sl (socketLock);

    if (! ok)
    {
        PluginLogger::instance().warning ("TCP connect failed", _endpointData());
        return false;
    }

    socket = std::move (fresh);
    decoder.reset();
    connectionProved = false;
    PluginLogger::instance().log ("INFO", "TCP connected", _endpointData());
    _setConnected (true);
    return true;
}

void TcpBridgeClient::_backOff (bool aCommandCutsItShort)
{
    // In slices, so that a session that arrived just before the connection ended still reaches
    // the message thread on time.
    const auto end = millisecondCounter() + (juce::uint32) reconnectDelayMs;

    for (auto left = reconnectDelayMs; left > 0 && ! threadShouldExit(); left = (int) (end - millisecondCounter()))
    {
        const auto notified = wait (_roomStateWaitMs (left));
        _postRoomStateIfDue();

        if (notified && aCommandCutsItShort)
            break;
    }

    reconnectDelayMs = juce::jmin (reconnectDelayMs * 2, kMaxReconnectDelayMs);
}

void TcpBridgeClient::_sendQueue()
{
    // The queue is only peeked and popped under queueLock, never held across a send: sendCommand
    // on the message thread must not wait behind a slow peer.
    for (;;)
    {
        juce::String next;
        int slot = 0;

        {
            const juce::ScopedLock sl (queueLock);

            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            commandFifo.prepareToRead (1, start1, size1, start2, size2);

            if (size1 + size2 < 1)
                return;

            slot = size1 > 0 ? start1 : start2;
            next = commandSlots[(size_t) slot];
        }

        if (! _sendRaw (next))
            return;     // it stays queued, with everything after it, for a later pass

        {
            // Only this thread reads the queue, so the command is still at the front.
            const juce::ScopedLock sl (queueLock);
            commandSlots[(size_t) slot] = {};
            commandFifo.finishedRead (1);
        }

        if (threadShouldExit())
            return;
    }
}

void TcpBridgeClient::_heartbeat()
{
    const auto now = juce::Time::currentTimeMillis();
    const auto elapsed = now - lastPingMs;

    // A wall clock set backwards must not silence the heartbeat until it catches up.
    if (elapsed >= 0 && elapsed < kHeartbeatIntervalMs)
        return;

    _sendRaw (bridge::toJsonLine (session::makePing (juce::Uuid().toString())));
    lastPingMs = now;
}

int TcpBridgeClient::_roomStateWaitMs (int longest) const
{
    const juce::ScopedLock sl (deliveries->lock);

    if (deliveries->roomState.isEmpty())
        return longest;

    if (deliveries->roomStatePosted)
        return juce::jmin (longest, kRoomStatePollMs);

    const auto sinceDone = (int) (millisecondCounter() - deliveries->roomStateDoneMs);
    return juce::jlimit (1, juce::jmax (1, longest), kRoomStateIntervalMs - sinceDone);
}

void TcpBridgeClient::_readSlice()
{
    // While the message thread lags behind, the peer waits: nothing more is taken in until it has
    // caught up. Only between messages, so that the pause never runs into a message's deadline.
    if (deliveries->bytesInFlight.load() > kMaxDeliveryBytesInFlight && ! decoder.isMidMessage())
    {
        wait (_roomStateWaitMs (kSliceMs));
        return;
    }

    juce::String text;
    auto failed = false;
    auto protocolError = false;

    {
        const juce::ScopedLock sl (socketLock);

        if (socket == nullptr || ! socket->isConnected())
        {
            _setConnected (false);      // the next pass reconnects at once
            return;
        }

        const auto readiness = socket->waitUntilReady (true, _roomStateWaitMs (kSliceMs));

        if (readiness < 0)
        {
            failed = true;
        }
        else if (readiness > 0)
        {
            // Whatever has arrived, up to the end of the current message; never waits.
            for (;;)
            {
                const auto wasMidMessage = decoder.isMidMessage();
                const auto received = socketio::receiveSome (*socket, decoder.getWritePointer(),
                                                             decoder.getBytesWanted());

                if (received == socketio::kWouldBlock)
                    break;

                if (received <= 0)
                {
                    failed = true;      // closed by the peer, or an error
                    break;
                }

                if (! wasMidMessage)
                    messageStartMs = millisecondCounter();

                const auto status = decoder.commit (received);

                if (status == bridge::BridgeFrameDecoder::Status::failed)
                {
                    failed = protocolError = true;      // header out of range, or an empty body
                    break;
                }

                if (status == bridge::BridgeFrameDecoder::Status::messageReady)
                {
                    text = decoder.takeMessage();
                    break;
                }
            }
        }
    }

    // A peer that sends part of a message and stops must not hold the connection for ever.
    if (! failed && text.isEmpty() && decoder.isMidMessage()
        && millisecondsSince (messageStartMs) > kMessageTimeoutMs)
        failed = protocolError = true;

    if (failed)
    {
        _dropConnection ("read_failed", protocolError);
        return;
    }

    if (text.isNotEmpty())
        _handleInbound (text);
}

void TcpBridgeClient::_dropConnection (const char* reason, bool protocolError)
{
    backOffBeforeNextAttempt = protocolError || ! connectionProved;

    {
        const juce::ScopedLock sl (socketLock);

        if (! threadShouldExit())
        {
            auto data = _endpointData();
            data.getDynamicObject()->setProperty ("reason", juce::String (reason));
            PluginLogger::instance().warning ("TCP connection lost", data);
        }

        socket.reset();   // closes it
    }

    decoder.reset();
    _setConnected (false);
}

void TcpBridgeClient::_setConnected (bool isNowConnected)
{
    if (connected.exchange (isNowConnected) == isNowConnected)
        return;

    // While stopping, nothing is reported: `disconnect` does not call onConnectionChanged.
    if (threadShouldExit())
        return;

    if (auto callback = onConnectionChanged)
        juce::MessageManager::callAsync ([callback, isNowConnected] { callback (isNowConnected); });
}

bool TcpBridgeClient::_sendRaw (const juce::String& json)
{
    if (json.isEmpty())
        return true;

    // Header and body in one buffer; written in slices until complete. A partly written frame
    // cannot be taken back, so a write that fails or stalls past kWriteTimeoutMs drops the
    // connection and the frame is sent whole on the next one.
    const auto frame = bridge::encodeFrame (json);
    const auto* bytes = static_cast<const char*> (frame.getData());
    const auto total = frame.getSize();
    size_t sent = 0;
    const auto start = millisecondCounter();

    for (;;)
    {
        auto broken = false;

        {
            const juce::ScopedLock sl (socketLock);

            if (socket == nullptr || ! socket->isConnected())
                return false;

            const auto written = socketio::sendSlice (*socket, bytes + sent, total - sent, kSliceMs);

            if (written > 0)
                sent += (size_t) written;
            else if (written != socketio::kWouldBlock)
                broken = true;
        }

        if (sent == total)
            return true;

        if (broken || millisecondsSince (start) >= kWriteTimeoutMs)
            break;

        if (threadShouldExit())
            return false;
    }

    _dropConnection ("write_failed", false);
    return false;
}

void TcpBridgeClient::_handleInbound (const juce::String& text)
{
    // A peer that speaks the protocol: a later failure starts the back-off from the beginning.
    auto proved = [this]
    {
        connectionProved = true;
        reconnectDelayMs = kInitialReconnectDelayMs;
    };

    // A session is parsed on the message thread, and only the newest one: here a scan tells it
    // apart, so a flood of large sessions costs this thread one pass over each, and neither
    // thread waits on the other for the pool of JSON keys that every parse locks.
    if (bridge::plainEnvelopeType (text) == "room_state")
    {
        proved();
        _offerRoomState (text);
        return;
    }

    juce::var message;
    BridgeMessage envelope;

    if (! BridgeMessage::parse (text, envelope, &message))
        return;

    proved();

    using bridge::InboundType;
    const auto kind = bridge::classifyInbound (envelope.type);
    const auto part = bridge::deliversPayload (kind) ? Part::payload : Part::wholeMessage;

    switch (kind)
    {
        case InboundType::pong:
            _absorbPongIdentity (message);
            return;

        case InboundType::ack:
        {
            const auto pong = message.getProperty ("pong", {});

            if (pong.isBool() && (bool) pong)
                _absorbPongIdentity (message);

            const auto session = message.getProperty ("session", {});

            if (! session.isVoid() && ! session.isUndefined())
                _postDelivery (onSessionState, text, Part::session);

            if (message.getProperty ("notes", {}).isArray())
                _postDelivery (onNotes, text, Part::wholeMessage);

            if (auto callback = onAck)
            {
                const auto ok = bridge::ackOk (message);
                const auto id = envelope.id;

                _postDelivery ([callback, id, ok] (const juce::var& reparsed) { callback (id, ok, reparsed); },
                               text, Part::wholeMessage);
            }

            return;
        }

        case InboundType::error:
        case InboundType::unknown:
            return;

        case InboundType::sessionState:        _postDelivery (onSessionState, text, part); return;
        case InboundType::meterExtended:       _postDelivery (onMeterExtended, text, part); return;
        case InboundType::deepAnalysisRequest: _postDelivery (onDeepAnalysisRequest, text, part); return;
        case InboundType::deepAnalysisResult:  _postDelivery (onDeepAnalysisResult, text, part); return;
        case InboundType::scanProgress:        _postDelivery (onScanProgress, text, part); return;
        case InboundType::scanComplete:        _postDelivery (onScanComplete, text, part); return;

        case InboundType::roomState:           _offerRoomState (text); return;
        case InboundType::trackAdded:          _postDelivery (onTrackAdded, text, part); return;
        case InboundType::deviceInserted:      _postDelivery (onDeviceInserted, text, part); return;
        case InboundType::clipTriggered:       _postDelivery (onClipTriggered, text, part); return;
        case InboundType::trackRenamed:        _postDelivery (onTrackRenamed, text, part); return;
        case InboundType::selectionChanged:    _postDelivery (onSelectionChanged, text, part); return;
        case InboundType::detailClipChanged:   _postDelivery (onDetailClipChanged, text, part); return;
        case InboundType::transportPlay:       _postDelivery (onTransportPlay, text, part); return;
        case InboundType::transportStop:       _postDelivery (onTransportStop, text, part); return;
        case InboundType::tempoChanged:        _postDelivery (onTempoChanged, text, part); return;
    }
}

void TcpBridgeClient::_postDelivery (const VarCallback& callback, const juce::String& text, Part part)
{
    if (! callback)
        return;

    // Only the raw text crosses to the message thread, where it is parsed again: no juce::var
    // built on this thread is shared with that one.
    const auto bytes = (size_t) text.getNumBytesAsUTF8();
    deliveries->bytesInFlight += bytes;

    juce::MessageManager::callAsync ([callback, text, part, bytes, shared = deliveries]
    {
        const struct Done
        {
            ~Done() { shared->bytesInFlight -= bytes; }
            const std::shared_ptr<Deliveries>& shared;
            size_t bytes;
        } done { shared, bytes };

        juce::var message;

        if (! bridge::parseJson (text, message) || ! bridge::isJsonObject (message))
            return;

        switch (part)
        {
            case Part::wholeMessage: callback (message); break;
            case Part::payload:      callback (message.getProperty ("payload", {})); break;
            case Part::session:      callback (message.getProperty ("session", {})); break;
        }
    });
}

void TcpBridgeClient::_offerRoomState (const juce::String& text)
{
    if (! onRoomState)
        return;

    {
        const juce::ScopedLock sl (deliveries->lock);
        deliveries->roomState = text;   // an older one not yet taken is of no use any more
    }

    _postRoomStateIfDue();
}

void TcpBridgeClient::_postRoomStateIfDue()
{
    const juce::ScopedLock sl (deliveries->lock);

    if (deliveries->roomState.isEmpty() || deliveries->roomStatePosted
        || (int) (millisecondCounter() - deliveries->roomStateDoneMs) < kRoomStateIntervalMs)
        return;

    deliveries->roomStatePosted = true;

    // The delivery takes whatever is newest when it runs, not what was newest when it was posted.
    juce::MessageManager::callAsync ([callback = onRoomState, shared = deliveries]
    {
        juce::String text;

        {
            const juce::ScopedLock lock (shared->lock);
            std::swap (text, shared->roomState);
        }

        juce::var message;

        if (bridge::parseJson (text, message) && bridge::isJsonObject (message))
            callback (message);

        const juce::ScopedLock lock (shared->lock);
        shared->roomStatePosted = false;
        shared->roomStateDoneMs = millisecondCounter();
    });
}

void TcpBridgeClient::_absorbPongIdentity (const juce::var& message)
{
    const juce::ScopedLock sl (identityLock);

    bridge::PeerIdentity identity { rsVersion, rsBuild, rsStale };
    identity.absorb (message);

    rsVersion = identity.version;
    rsBuild = identity.build;
    rsStale = identity.stale;
}

juce::var TcpBridgeClient::_endpointData() const
{
    const juce::ScopedLock sl (socketLock);

    auto* data = new juce::DynamicObject();
    data->setProperty ("host", host);
    data->setProperty ("port", port);
    return juce::var (data);
}

} // namespace tavrin
