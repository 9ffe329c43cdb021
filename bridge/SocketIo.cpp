/*
 * Performs non-blocking send and receive on the raw handle of a juce::StreamingSocket. prepare
 * switches the handle to non-blocking mode and, where SO_NOSIGPIPE exists, turns off SIGPIPE for
 * it; the SO_NOSIGPIPE send path relies on that option having been set. sendSome and receiveSome
 * each make one system call, retry when a signal interrupts it, and return kWouldBlock when no
 * bytes can move. sendSlice first waits up to waitMs for the socket to become writable.
 */
#include "bridge/SocketIo.h"

#if JUCE_WINDOWS
 #include <winsock2.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/socket.h>
 #include <sys/types.h>
#endif

namespace tavrin::socketio
{

namespace
{
bool isWouldBlock() noexcept
{
   #if JUCE_WINDOWS
    // Winsock reports errors through WSAGetLastError, not errno.
    return WSAGetLastError() == WSAEWOULDBLOCK;
   #else
    // EAGAIN and EWOULDBLOCK may be different values, so both are checked.
    return errno == EAGAIN || errno == EWOULDBLOCK;
   #endif
}

bool isInterrupted() noexcept
{
   #if JUCE_WINDOWS
    // On Windows no error counts as an interruption, so nothing is retried.
    return false;
   #else
    return errno == EINTR;
   #endif
}
} // namespace

bool prepare (juce::StreamingSocket& socket) noexcept
{
    const auto handle = socket.getRawSocketHandle();

    // A negative handle means there is no open socket to set up.
    if (handle < 0)
        return false;

   #if JUCE_WINDOWS
    u_long nonBlocking = 1;
    return ioctlsocket ((SOCKET) handle, (long) FIONBIO, &nonBlocking) == 0;
   #else
    // The current flags are read first so that O_NONBLOCK is added without clearing the others.
    const auto flags = fcntl (handle, F_GETFL, 0);

    if (flags == -1 || fcntl (handle, F_SETFL, flags | O_NONBLOCK) == -1)
        return false;

   #if defined (SO_NOSIGPIPE)
    int one = 1;
    if (setsockopt (handle, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof (one)) != 0)
        return false;
   #endif

    return true;
   #endif
}

int sendSome (juce::StreamingSocket& socket, const void* data, int numBytes) noexcept
{
    const auto handle = socket.getRawSocketHandle();

    if (handle < 0)
        return -1;

    // A zero-length send returns 0 without a system call.
    if (numBytes <= 0)
        return 0;

    for (;;)
    {
       #if JUCE_WINDOWS
        const auto sent = (int) ::send ((SOCKET) handle, static_cast<const char*> (data), numBytes, 0);
       #elif defined (MSG_NOSIGNAL)
        const auto sent = (int) ::send (handle, data, (size_t) numBytes, MSG_NOSIGNAL);
       #elif defined (SO_NOSIGPIPE)
        const auto sent = (int) ::send (handle, data, (size_t) numBytes, 0);   // SO_NOSIGPIPE set in prepare
       #else
        #error "this platform offers no way to send without raising SIGPIPE"
       #endif

        if (sent > 0)
            return sent;

        if (sent < 0 && isInterrupted())
            continue;

        if (sent < 0 && isWouldBlock())
            return kWouldBlock;

        // A send that returns 0 for a non-empty buffer is reported as -1.
        return -1;
    }
}

int sendSlice (juce::StreamingSocket& socket, const void* data, size_t numBytes, int waitMs) noexcept
{
    const auto readiness = socket.waitUntilReady (false, waitMs);

    // waitUntilReady returns a negative value on error and 0 on timeout.
    if (readiness < 0)
        return -1;

    if (readiness == 0)
        return kWouldBlock;

    // One call sends at most kMaxSlice bytes, so a larger buffer takes several calls.
    return sendSome (socket, data, (int) juce::jmin (numBytes, kMaxSlice));
}

int receiveSome (juce::StreamingSocket& socket, void* destination, int numBytes) noexcept
{
    const auto handle = socket.getRawSocketHandle();

    if (handle < 0)
        return -1;

    // An empty buffer gives kWouldBlock rather than 0, because 0 from recv means the peer closed.
    if (numBytes <= 0)
        return kWouldBlock;

    for (;;)
    {
       #if JUCE_WINDOWS
        const auto received = (int) ::recv ((SOCKET) handle, static_cast<char*> (destination), numBytes, 0);
       #else
        const auto received = (int) ::recv (handle, destination, (size_t) numBytes, 0);
       #endif

        // A result of 0 means the peer shut down its side, and it is passed on as 0.
        if (received >= 0)
            return received;

        if (isInterrupted())
            continue;

        return isWouldBlock() ? kWouldBlock : -1;
    }
}

} // namespace tavrin::socketio
