#pragma once

#include "SessionSim.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/PluginLogger.h"
#include "bridge/TcpBridgeClient.h"
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelvra::test
{

inline juce::var parseJson (const juce::String& text)
{
    juce::var result;
    tavrin::bridge::parseJson (text, result);
    return result;
}

inline juce::MemoryBlock frameOf (const juce::String& json)
{
    return tavrin::bridge::encodeFrame (json);
}

/** A header announcing `length` bytes and nothing else. */
inline juce::MemoryBlock headerOnly (juce::uint32 length)
{
    juce::MemoryBlock header (4);
    tavrin::bridge::writeLength (length, static_cast<std::uint8_t*> (header.getData()));
    return header;
}

/** Entries of the process log with this message, oldest first. */
inline std::vector<tavrin::PluginLogger::Entry> logEntries (const juce::String& message)
{
    std::vector<tavrin::PluginLogger::Entry> matching;

    for (const auto& entry : tavrin::PluginLogger::instance().getEntries())
        if (entry.message == message)
            matching.push_back (entry);

    return matching;
}

/** A loopback port on which nobody listens (bound once by the kernel's choice, then released). */
inline int unusedLoopbackPort()
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

/** A bare listening socket on 127.0.0.1 for peers the stand-in does not play. */
struct RawListener
{
    explicit RawListener (int backlog)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (fd, backlog);
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);
    }

    ~RawListener() { ::close (fd); }

    /** Accepts one pending connection within the time, or returns -1. */
    int acceptOne (int timeoutMs) const
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, timeoutMs) == 1 ? ::accept (fd, nullptr, nullptr) : -1;
    }

    int fd = -1;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (RawListener)
};

/** A bare client socket on 127.0.0.1 for peers that break the rules: it writes whatever it is
    given and reads only when asked.
*/
struct RawClient
{
    explicit RawClient (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~RawClient() { ::close (fd); }

    /** Writes everything, waiting while the peer's buffers are full; false once the connection broke. */
    bool send (const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();)
        {
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    bool sendFrame (const juce::String& json)
    {
        const auto frame = tavrin::bridge::encodeFrame (json);
        return send (std::string (static_cast<const char*> (frame.getData()), frame.getSize()));
    }

    /** Reads for up to `timeoutMs`, until `wanted` messages have arrived or the peer has closed;
        returns the messages read. `closed` tells whether the peer closed (or reset) the connection.
    */
    std::vector<juce::String> receive (int timeoutMs, size_t wanted = 1)
    {
        std::vector<juce::String> messages;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! closed && messages.size() < wanted && juce::Time::getMillisecondCounter() < end)
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 10) != 1)
                continue;

            char buffer[65536];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
            {
                closed = true;
                break;
            }

            for (int offset = 0; offset < (int) n;)
            {
                tavrin::bridge::BridgeFrameDecoder::Status status;
                offset += decoder.feed (buffer + offset, (int) n - offset, status);

                if (status == tavrin::bridge::BridgeFrameDecoder::Status::messageReady)
                    messages.push_back (decoder.takeMessage());
                else if (status == tavrin::bridge::BridgeFrameDecoder::Status::failed)
                    decoder.reset();
            }
        }

        return messages;
    }

    /** Reads until a message of this "type" arrives (dropping those before it), for up to
        `timeoutMs`; returns it, or an empty text.
    */
    juce::String receiveType (const juce::String& type, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! closed && juce::Time::getMillisecondCounter() < end)
        {
            for (auto& message : receive ((int) (end - juce::Time::getMillisecondCounter()), 1))
            {
                juce::var parsed;

                if (tavrin::bridge::parseJson (message, parsed) && parsed["type"].toString() == type)
                    return message;
            }
        }

        return {};
    }

    /** Reads (and drops) everything until the peer closes, for up to `timeoutMs`: whether it did. */
    bool drainUntilClosed (int timeoutMs)
    {
        receive (timeoutMs, (size_t) -1);
        return closed;
    }

    /** Whether the peer has closed, without reading anything (for a peer that has sent nothing). */
    bool hasClosedWithoutData()
    {
        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, 0) != 1)
            return false;

        char byte = 0;
        return ::recv (fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    int fd = -1;
    bool connected = false;
    bool closed = false;
    tavrin::bridge::BridgeFrameDecoder decoder;

    JUCE_DECLARE_NON_COPYABLE (RawClient)
};

/** A bridge client whose callbacks record, in order, everything that reaches the message thread. */
struct RecordingClient
{
    struct Delivery
    {
        juce::String callback;
        juce::var value;
        juce::String ackId;
        bool ackOk = false;
    };

    RecordingClient()
    {
        // Deliveries may still be queued on the message thread after this object has gone: like
        // the editor, every callback checks a shared liveness flag first.
        auto record = [this, flag = alive] (const char* name)
        {
            return [this, flag, name] (const juce::var& value)
            {
                if (*flag)
                    deliveries.push_back ({ name, value, {}, false });
            };
        };

        client.onSessionState = record ("onSessionState");
        client.onRoomState = record ("onRoomState");
        client.onNotes = record ("onNotes");
        client.onMeterExtended = record ("onMeterExtended");
        client.onDeepAnalysisRequest = record ("onDeepAnalysisRequest");
        client.onDeepAnalysisResult = record ("onDeepAnalysisResult");
        client.onScanProgress = record ("onScanProgress");
        client.onScanComplete = record ("onScanComplete");
        client.onTrackAdded = record ("onTrackAdded");
        client.onDeviceInserted = record ("onDeviceInserted");
        client.onClipTriggered = record ("onClipTriggered");
        client.onTrackRenamed = record ("onTrackRenamed");
        client.onSelectionChanged = record ("onSelectionChanged");
        client.onDetailClipChanged = record ("onDetailClipChanged");
        client.onTransportPlay = record ("onTransportPlay");
        client.onTransportStop = record ("onTransportStop");
        client.onTempoChanged = record ("onTempoChanged");
        client.onAck = [this, flag = alive] (const juce::String& id, bool ok, const juce::var& message)
        {
            if (*flag)
                deliveries.push_back ({ "onAck", message, id, ok });
        };
        client.onConnectionChanged = [this, flag = alive] (bool isConnected)
        {
            if (*flag)
                connectionChanges.push_back (isConnected);
        };
    }

    ~RecordingClient()
    {
        *alive = false;
        client.disconnect();
    }

    bool waitUntilConnected (int timeoutMs)
    {
        return pumpUntil ([this] { return ! connectionChanges.empty() && connectionChanges.back(); }, timeoutMs);
    }

    bool waitForDeliveries (size_t count, int timeoutMs)
    {
        return pumpUntil ([this, count] { return deliveries.size() >= count; }, timeoutMs);
    }

    std::vector<Delivery> deliveriesTo (const juce::String& callback) const
    {
        std::vector<Delivery> matching;

        for (const auto& d : deliveries)
            if (d.callback == callback)
                matching.push_back (d);

        return matching;
    }

    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::vector<Delivery> deliveries;
    std::vector<bool> connectionChanges;
    tavrin::TcpBridgeClient client;
};

} // namespace kelvra::test
