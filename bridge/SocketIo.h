#pragma once

#include <juce_core/juce_core.h>

namespace tavrin::socketio
{

/** Returned by `sendSome` and `receiveSome` when the call would have had to wait. */
static constexpr int kWouldBlock = -2;

/** Makes a connected socket non-blocking and, where the platform offers a per-socket option
    (SO_NOSIGPIPE), stops it from raising SIGPIPE. Call once after connecting or accepting.

    juce::StreamingSocket::write sends without MSG_NOSIGNAL: writing to a peer that has just closed
    raises SIGPIPE, whose default action ends the whole process (the DAW, for a plug-in). Every
    write of the bridge goes through `sendSome` instead.
*/
bool prepare (juce::StreamingSocket& socket) noexcept;

/** Sends up to `numBytes` without waiting and without ever raising SIGPIPE.
    Returns the number of bytes sent (> 0), kWouldBlock, or -1 when the connection failed.
*/
int sendSome (juce::StreamingSocket& socket, const void* data, int numBytes) noexcept;

/** The most one `sendSlice` hands to the socket. */
static constexpr size_t kMaxSlice = 1 << 20;

/** Waits up to `waitMs` for the socket to take data, then sends up to `numBytes` (at most
    kMaxSlice) as `sendSome` does. Returns what `sendSome` returns, kWouldBlock when the socket
    stayed full, or -1 when waiting failed.
*/
int sendSlice (juce::StreamingSocket& socket, const void* data, size_t numBytes, int waitMs) noexcept;

/** Receives up to `numBytes` without waiting.
    Returns the number of bytes received (> 0), 0 when the peer closed the connection, kWouldBlock,
    or -1 when the connection failed.
*/
int receiveSome (juce::StreamingSocket& socket, void* destination, int numBytes) noexcept;

} // namespace tavrin::socketio
