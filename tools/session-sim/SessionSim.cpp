#include "SessionSim.h"

#include "bridge/BridgeProtocol.h"
#include "bridge/SessionCodec.h"
#include "bridge/SocketIo.h"

#include <cmath>

namespace kelvra
{

namespace
{
constexpr int kPollMs = 5;
constexpr int kWriteSliceMs = 20;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kReadBudgetBytes = 1 << 20;   // per connection and pass, so one peer cannot starve the rest

} // namespace

//==============================================================================
struct SessionSim::Connection
{
    int id = 0;
    std::unique_ptr<juce::StreamingSocket> socket;
    tavrin::bridge::BridgeFrameDecoder decoder;
    bool closed = false;        // nothing more to read: the peer closed, or the stream is broken
    bool writeFailed = false;   // a write failed or stalled; what the peer sent is still read
};

class SessionSim::Server : public juce::Thread
{
public:
    explicit Server (SessionSim& ownerToUse) : juce::Thread ("SessionSim"), owner (ownerToUse) {}
    ~Server() override { stopThread (10000); }

    void run() override
    {
        while (! threadShouldExit())
            owner._serviceOnce();
    }

private:
    SessionSim& owner;
};

//==============================================================================
SessionSim::SessionSim()
    : tracks (defaultSession())
{
}

SessionSim::~SessionSim()
{
    stop();
}

bool SessionSim::start (int port)
{
    if (isRunning())
        return true;

    auto socket = std::make_unique<juce::StreamingSocket>();

    if (! socket->createListener (port, "127.0.0.1"))
        return false;

    {
        const juce::ScopedLock sl (connectionsLock);
        boundPort = socket->getBoundPort();
        listener = std::move (socket);
    }

    server = std::make_unique<Server> (*this);
    server->startThread();
    running = true;
    return true;
}

void SessionSim::stop()
{
    running = false;

    // Stop listening first: a client that reconnects the moment its connection closes must find
    // the port refused, not a backlog that is about to be reset. (The socket's own lock keeps the
    // close from racing the server thread's wait on it.)
    if (listener != nullptr)
        listener->close();

    server.reset();   // its destructor stops the thread
    dropConnections();

    const juce::ScopedLock sl (connectionsLock);
    listener.reset();
    boundPort = 0;
}

bool SessionSim::isRunning() const
{
    return running.load();
}

int SessionSim::getPort() const
{
    const juce::ScopedLock sl (connectionsLock);
    return boundPort;
}

int SessionSim::getNumConnections() const
{
    const juce::ScopedLock sl (connectionsLock);
    return (int) connections.size();
}

bool SessionSim::waitForConnections (int count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (getNumConnections() < count)
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

//==============================================================================
std::vector<SessionSim::Track> SessionSim::defaultSession()
{
    return {
        { 1001, 0, "Kick",      16149507, 0.0f,   0.82f, false, false },
        { 1002, 1, "Bass",      3947580,  0.0f,   0.74f, false, false },
        { 1003, 2, "Hats",      16773172, 0.35f,  0.41f, false, false },
        { 1004, 3, "Pad",       10927616, -0.4f,  0.52f, false, false },
        { 1005, 4, "Lead Synth", 1769263, 0.2f,   0.63f, false, false },
        { 1006, 5, "Vocals",    16725558, 0.0f,   0.70f, false, false },
        { 1007, 6, "5-Audio",   8912743,  -0.15f, 0.25f, false, false },
        { 1008, 7, "FX Return", 13408551, 0.6f,   0.18f, false, false },
    };
}

bool SessionSim::parseSession (const juce::String& json, std::vector<Track>& result, juce::String& error)
{
    juce::var root;

    if (! tavrin::bridge::parseJson (json, root))
    {
        error = "not valid JSON (or nested too deeply)";
        return false;
    }

    // A bare array of tracks is read too; otherwise the list is where the plug-in finds it.
    const auto* list = root.isArray() ? root.getArray() : tavrin::session::trackListOf (root);

    if (list == nullptr)
    {
        error = "no \"tracks\" array";
        return false;
    }

    result.clear();
    int position = 0;

    for (const auto& element : *list)
    {
        const auto here = position++;

        if (! tavrin::bridge::isJsonObject (element))
            continue;

        // A track without "index" takes its position in the array, one without "lom_id" 1000 plus it.
        Track defaults;
        defaults.lomId = 1000 + here;
        defaults.index = here;
        result.push_back (tavrin::session::trackFromVar (element, defaults));
    }

    return true;
}

bool SessionSim::loadSessionFile (const juce::File& file, std::vector<Track>& result, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    return parseSession (file.loadFileAsString(), result, error);
}

juce::var SessionSim::makeRoomState() const
{
    const juce::ScopedLock sl (stateLock);
    return tavrin::session::makeRoomState (tracks, roomStateSequence, transportPlaying);
}

void SessionSim::setTracks (std::vector<Track> newTracks)
{
    {
        const juce::ScopedLock sl (stateLock);
        tracks = std::move (newTracks);
        ++roomStateSequence;
    }

    sendMessage (makeRoomState());
    _notifyStateChanged();
}

std::vector<SessionSim::Track> SessionSim::getTracks() const
{
    const juce::ScopedLock sl (stateLock);
    return tracks;
}

std::vector<bool> SessionSim::getSoloStates() const
{
    const juce::ScopedLock sl (stateLock);

    int size = 0;

    for (const auto& track : tracks)
        size = juce::jmax (size, track.index + 1);

    std::vector<bool> states ((size_t) size, false);

    for (const auto& track : tracks)
        if (track.index >= 0)
            states[(size_t) track.index] = track.solo;

    return states;
}

bool SessionSim::isTransportPlaying() const
{
    const juce::ScopedLock sl (stateLock);
    return transportPlaying;
}

void SessionSim::setTransportPlaying (bool shouldPlay)
{
    if (_applyTransport (shouldPlay))
        _notifyStateChanged();
}

bool SessionSim::_applyTransport (bool play)
{
    bool changed = false;

    {
        const juce::ScopedLock sl (stateLock);
        changed = transportPlaying != play;
        transportPlaying = play;
    }

    sendMessage (tavrin::session::makeTransportEvent (play));
    return changed;
}

void SessionSim::setIdentity (const juce::String& version, const juce::String& build, bool stale)
{
    const juce::ScopedLock sl (stateLock);
    rsVersion = version;
    rsBuild = build;
    rsStale = stale;
}

void SessionSim::setSendsAcks (bool shouldSendAcks)
{
    const juce::ScopedLock sl (stateLock);
    sendsAcks = shouldSendAcks;
}

//==============================================================================
std::vector<SessionSim::ReceivedCommand> SessionSim::getCommands() const
{
    const juce::ScopedLock sl (stateLock);
    return commands;
}

std::vector<SessionSim::ReceivedCommand> SessionSim::getCommands (const juce::String& type) const
{
    const juce::ScopedLock sl (stateLock);
    std::vector<ReceivedCommand> matching;

    for (const auto& command : commands)
        if (command.type == type)
            matching.push_back (command);

    return matching;
}

void SessionSim::clearCommands()
{
    const juce::ScopedLock sl (stateLock);
    commands.clear();
}

bool SessionSim::waitForCommands (const juce::String& type, int count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock sl (stateLock);
            int found = 0;

            for (const auto& command : commands)
                if (type.isEmpty() || command.type == type)
                    ++found;

            if (found >= count)
                return true;
        }

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (2);
    }
}

//==============================================================================
int SessionSim::sendMessage (const juce::var& message)
{
    return sendText (tavrin::bridge::toJsonLine (message));
}

int SessionSim::sendText (const juce::String& json)
{
    return _broadcast (tavrin::bridge::encodeFrame (json));
}

int SessionSim::sendRaw (const void* bytes, size_t numBytes)
{
    return _broadcast (juce::MemoryBlock (bytes, numBytes));
}

void SessionSim::dropConnections()
{
    const juce::ScopedLock sl (connectionsLock);
    connections.clear();   // each socket closes as it goes
}

void SessionSim::setReading (bool shouldRead)
{
    reading = shouldRead;
}

void SessionSim::setAnswering (bool shouldAnswer)
{
    answering = shouldAnswer;
}

//==============================================================================
int SessionSim::_broadcast (const juce::MemoryBlock& bytes)
{
    const juce::ScopedLock sl (connectionsLock);
    int reached = 0;

    for (auto& connection : connections)
        if (_writeTo (*connection, bytes))
            ++reached;

    return reached;
}

bool SessionSim::_reply (Connection& connection, const juce::var& message)
{
    return _writeTo (connection, tavrin::bridge::encodeFrame (tavrin::bridge::toJsonLine (message)));
}

bool SessionSim::_writeTo (Connection& connection, const juce::MemoryBlock& bytes)
{
    if (connection.closed || connection.writeFailed)
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto total = bytes.getSize();
    size_t sent = 0;
    const auto start = juce::Time::getMillisecondCounter();

    while (sent < total)
    {
        const auto written = tavrin::socketio::sendSlice (*connection.socket, data + sent, total - sent, kWriteSliceMs);

        if ((written < 0 && written != tavrin::socketio::kWouldBlock)
            || (int) (juce::Time::getMillisecondCounter() - start) > kWriteTimeoutMs)
        {
            connection.writeFailed = true;
            return false;
        }

        if (written > 0)
            sent += (size_t) written;
    }

    return true;
}

void SessionSim::_notifyStateChanged()
{
    if (onStateChanged)
        onStateChanged (getSoloStates(), isTransportPlaying());
}

void SessionSim::_serviceOnce()
{
    std::vector<juce::String> loggedLines;
    bool stateChanged = false;

    {
        juce::StreamingSocket* listening = nullptr;

        {
            const juce::ScopedLock sl (connectionsLock);
            listening = listener.get();
        }

        // The listener lives until `stop` has ended this thread, so it can be waited on unlocked.
        const auto readiness = listening != nullptr ? listening->waitUntilReady (true, kPollMs) : -1;

        if (readiness < 0)
            juce::Thread::sleep (kPollMs);   // closed by `stop`, which is ending this thread

        if (readiness == 1)
        {
            std::unique_ptr<juce::StreamingSocket> accepted (listening->waitForNextConnection());

            if (accepted != nullptr && tavrin::socketio::prepare (*accepted))
            {
                const juce::ScopedLock sl (connectionsLock);
                auto connection = std::make_unique<Connection>();
                connection->id = nextConnectionId++;
                connection->socket = std::move (accepted);
                connections.push_back (std::move (connection));
            }
        }
    }

    if (reading.load())
    {
        const juce::ScopedLock sl (connectionsLock);

        for (auto& connection : connections)
        {
            int budget = kReadBudgetBytes;

            while (! connection->closed && budget > 0)
            {
                auto& decoder = connection->decoder;
                const auto received = tavrin::socketio::receiveSome (*connection->socket, decoder.getWritePointer(),
                                                                     decoder.getBytesWanted());

                if (received == tavrin::socketio::kWouldBlock)
                    break;

                if (received <= 0)
                {
                    connection->closed = true;
                    break;
                }

                budget -= received;
                const auto status = decoder.commit (received);

                if (status == tavrin::bridge::BridgeFrameDecoder::Status::failed)
                    connection->closed = true;
                else if (status == tavrin::bridge::BridgeFrameDecoder::Status::messageReady)
                    _handleCommand (*connection, decoder.takeMessage(), loggedLines, stateChanged);
            }
        }

        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [] (const auto& c) { return c->closed; }),
                           connections.end());
    }
    else
    {
        juce::Thread::sleep (kPollMs);
    }

    if (onCommandLogged)
        for (const auto& line : loggedLines)
            onCommandLogged (line);

    if (stateChanged)
        _notifyStateChanged();
}

void SessionSim::_handleCommand (Connection& connection, const juce::String& text,
                                 std::vector<juce::String>& loggedLines, bool& stateChanged)
{
    juce::var message;

    if (! tavrin::bridge::parseJson (text, message) || ! tavrin::bridge::isJsonObject (message))
        return;

    using tavrin::session::Command;
    const auto type = tavrin::session::typeOf (message);
    const auto id = tavrin::session::idOf (message);
    const auto command = tavrin::session::classifyCommand (type);

    bool acks = true;
    juce::var reply;

    {
        const juce::ScopedLock sl (stateLock);
        commands.push_back ({ juce::Time::currentTimeMillis(), connection.id, type, id, text, message });
        acks = sendsAcks;

        if (command == Command::ping)
            reply = tavrin::session::makePong (id, rsVersion, rsBuild, rsStale);
    }

    loggedLines.push_back (text.containsAnyOf ("\r\n") ? tavrin::bridge::toJsonLine (message) : text);

    if (type.isEmpty() || ! answering.load())
        return;

    if (command == Command::ping)
    {
        _reply (connection, reply);
        return;
    }

    if (command == Command::getSession)
    {
        _reply (connection, makeRoomState());
    }
    else if (command == Command::restoreSoloStates)
    {
        std::vector<bool> states;
        bool changed = false;

        if (tavrin::session::soloStatesOf (message, states))
        {
            const juce::ScopedLock sl (stateLock);

            for (auto& track : tracks)
            {
                if (! juce::isPositiveAndBelow (track.index, (int) states.size()))
                    continue;

                const bool solo = states[(size_t) track.index];
                changed = changed || track.solo != solo;
                track.solo = solo;
            }

            if (changed)
                ++roomStateSequence;
        }

        if (changed)
        {
            sendMessage (makeRoomState());
            stateChanged = true;
        }
    }
    else if (command == Command::transportPlay || command == Command::transportStop)
    {
        // The state-change callback waits until the connections' lock is released.
        stateChanged = _applyTransport (command == Command::transportPlay) || stateChanged;
    }
    else
    {
        _reply (connection, tavrin::session::makeError (id, "unknown command: " + type));
        return;
    }

    if (acks && id.isNotEmpty())
        _reply (connection, tavrin::session::makeAck (id, true));
}

} // namespace kelvra
