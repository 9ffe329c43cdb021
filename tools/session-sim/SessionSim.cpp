/*
 * Keeps a session's tracks, transport, reply identity and a bounded command log under one lock,
 * and serves them through a SessionServer. The server's thread calls `Link::messageReceived`,
 * which calls `_handleCommand` for each incoming message. Any change to the tracks bumps a
 * sequence number and drops the cached encoded "room_state" frame; `_roomStateFrame` rebuilds that
 * frame lazily, for broadcasts and for single askers. A session is accepted only after its
 * worst-case "room_state" size has been checked against the protocol's body limit.
 * `onStateChanged` runs after state changes, with no lock held.
 */
#include "SessionSim.h"

#include "bridge/BridgeProtocol.h"
#include "bridge/SessionCodec.h"

#include <limits>

namespace kelvra
{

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
    return server.start (port);
}

void SessionSim::stop()
{
    server.stop();
}

bool SessionSim::isRunning() const
{
    return server.isRunning();
}

int SessionSim::getPort() const
{
    return server.getPort();
}

int SessionSim::getNumConnections() const
{
    return server.getNumConnections();
}

bool SessionSim::waitForConnections (int count, int timeoutMs) const
{
    // Polls every 2 ms against a deadline computed once from the millisecond counter.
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
    // Indexes 0 to 7 and lom ids 1001 to 1008 follow each track's position in the list.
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

    std::vector<Track> parsed;
    parsed.reserve ((size_t) list->size());
    int position = 0;

    for (const auto& element : *list)
    {
        // `position` counts every element, including the skipped non-objects, so defaults follow
        // the array slot. In [5, {…}], the object gets index 1 and lomId 1001.
        const auto here = position++;

        if (! tavrin::bridge::isJsonObject (element))
            continue;

        // A track without "index" takes its position in the array, one without "lom_id" 1000 plus it.
        Track defaults;
        defaults.lomId = 1000 + here;
        defaults.index = here;
        parsed.push_back (tavrin::session::trackFromVar (element, defaults));
    }

    // The plug-in reads no message longer than this; it would drop the connection on every
    // "room_state" and never see the session.
    const auto bytes = roomStateBytes (parsed);

    if (bytes > tavrin::bridge::kMaxBodyBytes)
    {
        // Scales the count by the byte ratio. For example, 3000 tracks taking 2000000 bytes
        // against a 1048576-byte limit give about 1572.
        const auto fitting = (juce::int64) ((double) parsed.size() * (double) tavrin::bridge::kMaxBodyBytes / (double) bytes);
        error = "too large: its \"room_state\" would take " + juce::String ((juce::int64) bytes)
              + " bytes, and a message may hold " + juce::String ((juce::int64) tavrin::bridge::kMaxBodyBytes)
              + " (" + juce::String ((juce::int64) parsed.size()) + " tracks; about " + juce::String (fitting)
              + " of these fit)";
        return false;
    }

    // `result` is assigned only on success; on any refusal the caller's vector is untouched.
    result = std::move (parsed);
    return true;
}

bool SessionSim::loadSessionFile (const juce::File& file, std::vector<Track>& result, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    // Checked before the whole file is loaded into memory.
    if (file.getSize() > kMaxSessionFileBytes)
    {
        error = "too large: " + juce::String (file.getSize()) + " bytes, more than any session that fits in one message needs ("
              + juce::String (kMaxSessionFileBytes) + " at most)";
        return false;
    }

    return parseSession (file.loadFileAsString(), result, error);
}

size_t SessionSim::roomStateBytes (const std::vector<Track>& tracks)
{
    // Works on a copy so the caller's solo flags are left alone.
    auto widest = tracks;

    for (auto& track : widest)
        track.solo = false;   // "false" is one byte longer than "true"

    // The largest sequence number and a stopped transport give the longest text. Later solo,
    // transport or sequence changes therefore cannot push an accepted session past the limit.
    const auto message = tavrin::session::makeRoomState (widest, std::numeric_limits<juce::int64>::max(), false);
    return tavrin::bridge::toJsonLine (message).getNumBytesAsUTF8();
}

juce::var SessionSim::makeRoomState() const
{
    const juce::ScopedLock sl (stateLock);
    return tavrin::session::makeRoomState (tracks, roomStateSequence, transportPlaying);
}

bool SessionSim::setTracks (std::vector<Track> newTracks)
{
    // Checked before taking the lock, so a refused session changes nothing and sends nothing.
    if (roomStateBytes (newTracks) > tavrin::bridge::kMaxBodyBytes)
        return false;

    {
        const juce::ScopedLock sl (stateLock);
        tracks = std::move (newTracks);
        // Tracks, sequence and cache are updated under one lock, so no frame can pair old tracks
        // with the new sequence.
        _sessionChanged();
    }

    // Sent after the lock is released; `_roomStateFrame` takes the lock itself for the rebuild.
    server.broadcast (_roomStateFrame());
    _notifyStateChanged();
    return true;
}

std::vector<SessionSim::Track> SessionSim::getTracks() const
{
    const juce::ScopedLock sl (stateLock);
    return tracks;
}

std::vector<bool> SessionSim::getSoloStates() const
{
    const juce::ScopedLock sl (stateLock);

    // Size is the largest index plus one. Indexes 0 and 2 give three elements, with element 1
    // false. An empty session, or one with only negative indexes, gives an empty vector.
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
        // Compared before assigning, so only a real change drops the cached frame and triggers the
        // notification.
        changed = transportPlaying != play;
        transportPlaying = play;

        if (changed)
            roomStateFrame = nullptr;   // it carries "transport_playing"
    }

    // Broadcast even when nothing changed, so a repeated play is still echoed to every connection.
    server.broadcast (tavrin::bridge::toJsonLine (tavrin::session::makeTransportEvent (play)));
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
SessionSim::ReceivedCommand SessionSim::_received (const KeptCommand& kept)
{
    ReceivedCommand command { kept.receivedMs, kept.connectionId, kept.type, kept.id, kept.json, {} };
    // Parsed again from the kept text, so the log itself holds only strings; `message` stays a
    // void var if parsing fails.
    tavrin::bridge::parseJson (kept.json, command.message);
    return command;
}

std::vector<SessionSim::ReceivedCommand> SessionSim::getCommands() const
{
    return getCommands ({});
}

std::vector<SessionSim::ReceivedCommand> SessionSim::getCommands (const juce::String& type) const
{
    std::vector<KeptCommand> matching;

    {
        // Copied under the lock and parsed afterwards.
        const juce::ScopedLock sl (stateLock);

        for (const auto& command : commands)
            if (type.isEmpty() || command.type == type)
                matching.push_back (command);
    }

    // Parsed outside the lock: the server's thread keeps going meanwhile.
    std::vector<ReceivedCommand> result;
    result.reserve (matching.size());

    for (const auto& command : matching)
        result.push_back (_received (command));

    return result;
}

void SessionSim::clearCommands()
{
    const juce::ScopedLock sl (stateLock);
    commands.clear();
    keptBytes = 0;
}

bool SessionSim::waitForCommands (const juce::String& type, int count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock sl (stateLock);
            int found = 0;

            // Counts only what is still kept; commands trimmed by the bounds or by `clearCommands`
            // do not count.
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

void SessionSim::_keep (KeptCommand command)
{
    const juce::ScopedLock sl (stateLock);

    // Appends first, then drops the oldest until both bounds hold. A single command larger than
    // kMaxKeptBytes is therefore dropped too, leaving the log empty.
    keptBytes += command.bytes();
    commands.push_back (std::move (command));

    while (! commands.empty() && (commands.size() > kMaxKeptCommands || keptBytes > kMaxKeptBytes))
    {
        keptBytes -= commands.front().bytes();
        commands.pop_front();
    }
}

//==============================================================================
int SessionSim::sendMessage (const juce::var& message)
{
    return sendText (tavrin::bridge::toJsonLine (message));
}

int SessionSim::sendText (const juce::String& json)
{
    return server.broadcast (json, kSendWaitMs);
}

int SessionSim::sendRaw (const void* bytes, size_t numBytes)
{
    return server.broadcastRaw (bytes, numBytes, kSendWaitMs);
}

void SessionSim::dropConnections()
{
    server.closeAll();
}

void SessionSim::setReading (bool shouldRead)
{
    server.setReading (shouldRead);
}

void SessionSim::setAnswering (bool shouldAnswer)
{
    // Atomic, because the server thread reads it without taking `stateLock`.
    answering = shouldAnswer;
}

//==============================================================================
void SessionSim::_sessionChanged()
{
    // Caller must hold `stateLock`. Every change to the tracks gets a new sequence number, and the
    // next frame is encoded afresh.
    ++roomStateSequence;
    roomStateFrame = nullptr;
}

SessionServer::Frame SessionSim::_roomStateFrame()
{
    const juce::ScopedLock sl (stateLock);

    // Encoded once per change: a client asking again and again costs a copy of a pointer.
    if (roomStateFrame == nullptr)
        roomStateFrame = SessionServer::makeFrame (tavrin::bridge::toJsonLine (makeRoomState()));

    return roomStateFrame;
}

void SessionSim::_notifyStateChanged()
{
    // Both getters take the lock themselves, so this must run with `stateLock` not held.
    if (onStateChanged)
        onStateChanged (getSoloStates(), isTransportPlaying());
}

void SessionSim::Link::messageReceived (int connectionId, const juce::String& body, const juce::var& message)
{
    owner._handleCommand (connectionId, body, message);
}

void SessionSim::_handleCommand (int connectionId, const juce::String& text, const juce::var& message)
{
    using tavrin::session::Command;
    const auto type = tavrin::session::typeOf (message);
    const auto id = tavrin::session::idOf (message);
    const auto command = tavrin::session::classifyCommand (type);

    bool acks = true;
    juce::var reply;

    {
        // The ack setting and the pong are read in one locked step, so both reflect the same
        // settings.
        const juce::ScopedLock sl (stateLock);
        acks = sendsAcks;

        if (command == Command::ping)
            reply = tavrin::session::makePong (id, rsVersion, rsBuild, rsStale);
    }

    // Kept and logged before any reply, even when `answering` is off or "type" is missing.
    _keep ({ juce::Time::currentTimeMillis(), connectionId, type, id, text });

    // The line as the writer makes it: single-line, plain ASCII and valid JSON whatever came in
    // (line breaks, bytes that are not UTF-8, lone surrogates).
    if (onCommandLogged)
        onCommandLogged (tavrin::bridge::toJsonLine (message));

    // A message without a string "type", or any message while answering is off, gets no reply at
    // all.
    if (type.isEmpty() || ! answering.load())
        return;

    auto replyWith = [this, connectionId] (const juce::var& m) { server.send (connectionId, tavrin::bridge::toJsonLine (m)); };

    // Ping returns before the ack step, so a pong is its only reply.
    if (command == Command::ping)
    {
        replyWith (reply);
        return;
    }

    bool stateChanged = false;

    if (command == Command::getSession)
    {
        // The cached frame goes only to the asker.
        server.send (connectionId, _roomStateFrame());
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
                // A track whose index lies outside the received array, or is negative, keeps its
                // solo state.
                if (! juce::isPositiveAndBelow (track.index, (int) states.size()))
                    continue;

                const bool solo = states[(size_t) track.index];
                changed = changed || track.solo != solo;
                track.solo = solo;
            }

            if (changed)
                _sessionChanged();
        }

        if (changed)
        {
            // Broadcast only when some solo actually changed; a repeated identical restore gets
            // just its ack.
            server.broadcast (_roomStateFrame());
            stateChanged = true;
        }
    }
    else if (command == Command::transportPlay || command == Command::transportStop)
    {
        stateChanged = _applyTransport (command == Command::transportPlay);
    }
    else
    {
        // An unknown command gets an error and returns before the ack step.
        replyWith (tavrin::session::makeError (id, "unknown command: " + type));
        return;
    }

    // Acks go only to commands with a string "id".
    if (acks && id.isNotEmpty())
        replyWith (tavrin::session::makeAck (id, true));

    // Notified last, after the replies and with no lock held.
    if (stateChanged)
        _notifyStateChanged();
}

} // namespace kelvra
