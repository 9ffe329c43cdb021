/*
 * Reads Ardour's OSC feedback and the plug-in's commands and turns them into "room_state",
 * transport and pong messages for the plug-in. The Reader thread decodes each datagram into a
 * Feedback event, and the SessionServer handler turns connections and commands into events. Both
 * push events into one mutex-guarded deque, which the Worker drains in _serviceOnce. The worker
 * tracks whether Ardour answers: it registers with "/set_surface" every second until a message
 * proves a live session, and it declares Ardour gone after kSilenceMs of silence. Meanwhile it
 * feeds strip feedback to ArdourSession, reads the saved session file for ids and colours, retries
 * owed solo states, and broadcasts the settled track list.
 */
#include "ArdourLink.h"

#include "bridge/BridgeProtocol.h"
#include "bridge/SessionCodec.h"

#include <algorithm>
#include <chrono>

#include <sys/socket.h>

#ifndef KELVRA_VERSION
 // Used when the build does not define a version; getVersion returns it and every pong carries it.
 #define KELVRA_VERSION "0.0.0"
#endif

namespace kelvra::ardour
{

namespace
{
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kBuildName = "kelvra-ardour-link";
// The reader returns from each wait at least this often to check threadShouldExit, so stopping it
// does not hang on a silent socket.
constexpr int kReaderWaitMs = 200;
// Upper bound on the worker's sleep: _run clamps each wait to 1..1000 ms, so the loop runs at
// least once a second with no events or deadlines.
constexpr int kIdleWaitMs = 1000;
// An unknown command's id and type are cut to this many characters before being echoed in the
// error reply.
constexpr int kMaxEchoedTypeChars = 64;

// Only the fields compared here count as a change of a track; a difference anywhere else does not
// trigger a new publish.
bool sameTrack (const tavrin::RoomState::Track& a, const tavrin::RoomState::Track& b)
{
    return a.lomId == b.lomId && a.index == b.index && a.name == b.name && a.color == b.color && a.pan == b.pan
           && a.outputMeterLevel == b.outputMeterLevel && a.mute == b.mute && a.solo == b.solo;
}

// The four-iterator std::equal treats lists of different lengths as different, so an emptied list
// against a non-empty published one is a change.
bool sameTracks (const std::vector<tavrin::RoomState::Track>& a, const std::vector<tavrin::RoomState::Track>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameTrack);
}

// Size in UTF-8 bytes of the encoded JSON line, the unit makeRoomState compares against the body
// limit.
size_t jsonBytes (const juce::var& message)
{
    return tavrin::bridge::toJsonLine (message).getNumBytesAsUTF8();
}

// Arguments default to none, as for "/strip/list" and the transport commands.
osc::Message oscMessage (const char* address, std::initializer_list<osc::Argument> arguments = {})
{
    osc::Message m;
    m.address = address;
    m.arguments = arguments;
    return m;
}

// Called with kFeedback to register and with 0 in stop, so that Ardour stops sending to this port.
osc::Message setSurface (int feedback)
{
    // Bank size 0 (all strips), strip types 3 (audio and MIDI tracks), feedback, gain mode 0, send
    // and plug-in page sizes 0, port 0 (reply to the port the request came from).
    using A = osc::Argument;
    return oscMessage ("/set_surface", { A::int32 (0), A::int32 (3), A::int32 (feedback), A::int32 (0), A::int32 (0),
                                         A::int32 (0), A::int32 (0) });
}

// Buttons and values (1 + 2), heartbeat (8), master and globals (16), "/reply" for lists (16384).
constexpr int kFeedback = 1 + 2 + 8 + 16 + 16384;
} // namespace

//==============================================================================
class ArdourLink::Reader : public juce::Thread
{
public:
    explicit Reader (ArdourLink& ownerToUse) : juce::Thread ("ArdourLink-OSC"), owner (ownerToUse) {}
    ~Reader() override { stopThread (2000); }

    void run() override
    {
        // One byte more than the largest datagram, so an oversized one reads as kMaxDatagramBytes
        // + 1 bytes and can be told apart from one that fits exactly.
        juce::HeapBlock<char> buffer (osc::kMaxDatagramBytes + 1);

        while (! threadShouldExit())
        {
            // Negative means a socket error and 0 a timeout; both go back round the loop so the
            // exit flag is checked.
            const auto ready = owner.oscSocket.waitUntilReady (true, kReaderWaitMs);

            if (ready < 0)
            {
                // Sleeps instead of retrying at once, so a socket in error does not make the
                // thread spin.
                wait (kReaderWaitMs);
                continue;
            }

            if (ready == 0)
                continue;

            juce::String senderHost;
            int senderPort = 0;
            const auto received = owner.oscSocket.read (buffer.get(), (int) osc::kMaxDatagramBytes + 1, false,
                                                        senderHost, senderPort);

            // Only Ardour's surface speaks here; anything else on the loopback is not listened to.
            if (received <= 0 || senderHost != kLoopback || senderPort != owner.options.ardourPort)
                continue;

            Event event;
            osc::Message message;

            // An oversized or undecodable datagram still produces an event, whose feedback stays
            // `ignored`. _handleFeedback then records it in lastDatagramAt, so it counts as Ardour
            // being busy.
            if ((size_t) received <= osc::kMaxDatagramBytes && osc::decode (buffer.get(), (size_t) received, message))
                event.feedback = Feedback::fromMessage (message);

            owner._push (std::move (event));
        }
    }

private:
    ArdourLink& owner;
};

class ArdourLink::Worker : public juce::Thread
{
public:
    explicit Worker (ArdourLink& ownerToUse) : juce::Thread ("ArdourLink"), owner (ownerToUse) {}
    ~Worker() override { stopThread (5000); }

    void run() override { owner._run(); }

private:
    ArdourLink& owner;
};

//==============================================================================
void ArdourLink::ServerHandler::connectionOpened (int connectionId)
{
    // Opening sets `connected`; closing leaves it false. Both are only logged by the worker.
    Event event;
    event.kind = Event::Kind::connection;
    event.connectionId = connectionId;
    event.connected = true;
    owner._push (std::move (event));
}

void ArdourLink::ServerHandler::messageReceived (int connectionId, const juce::String&, const juce::var& message)
{
    Event event;
    event.kind = Event::Kind::command;
    event.connectionId = connectionId;
    event.command = message;
    owner._push (std::move (event));
}

void ArdourLink::ServerHandler::connectionClosed (int connectionId, SessionServer::CloseReason)
{
    Event event;
    event.kind = Event::Kind::connection;
    event.connectionId = connectionId;
    owner._push (std::move (event));
}

//==============================================================================
ArdourLink::ArdourLink (Options optionsToUse)
    : options (std::move (optionsToUse))
{
    // An empty File means the option was not given.
    if (options.ardourConfig == juce::File())
        options.ardourConfig = ardourConfigDirectory();
}

ArdourLink::~ArdourLink()
{
    stop();
}

const char* ArdourLink::getVersion() noexcept
{
    return KELVRA_VERSION;
}

// Milliseconds on a steady clock, so changes of the wall clock do not trip the silence, retry or
// coalescing timers that compare these values.
std::int64_t ArdourLink::_now() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

int ArdourLink::getPluginPort() const
{
    return server.getPort();
}

void ArdourLink::_send (int connectionId, const juce::var& message)
{
    server.send (connectionId, tavrin::bridge::toJsonLine (message));
}

void ArdourLink::_broadcast (const juce::var& message)
{
    server.broadcast (tavrin::bridge::toJsonLine (message));
}

bool ArdourLink::start (juce::String& error)
{
    // A second start while running succeeds without binding anything again.
    if (worker != nullptr)
        return true;

    // Port 0 lets the system pick a free port; Ardour replies to it because setSurface asks it to
    // answer the port the request came from.
    if (! oscSocket.bindToPort (0, kLoopback))
    {
        error = "cannot open a UDP socket on 127.0.0.1";
        return false;
    }

    // Ardour sends some thirty messages per track in one burst when asked for the list.
    const int bufferBytes = kReceiveBufferBytes;
    // Enlarges the receive buffer to 4 MiB (4 << 20) so a list burst is kept by the system until
    // the reader drains it.
    setsockopt (oscSocket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof (bufferBytes));
    oscPort = oscSocket.getBoundPort();

    // When the plug-in port is taken, the UDP socket is closed again and no thread is started, so
    // worker stays null and start may be called again.
    if (! server.start (options.pluginPort))
    {
        error = "cannot listen on 127.0.0.1:" + juce::String (options.pluginPort)
                + " (is another kelvra-ardour-link or kelvra-session-sim running?)";
        oscSocket.shutdown();
        return false;
    }

    // Both sockets are bound before either thread starts, since both threads use them from their
    // first pass.
    reader = std::make_unique<Reader> (*this);
    worker = std::make_unique<Worker> (*this);
    reader->startThread();
    worker->startThread();
    return true;
}

void ArdourLink::stop()
{
    if (worker == nullptr)
        return;

    // The server is stopped first so that no more commands are queued. Signalling `wake` makes the
    // worker's wait return at once, instead of after up to kIdleWaitMs.
    server.stop();
    worker->signalThreadShouldExit();
    wake.signal();
    worker->stopThread (5000);
    reader->stopThread (2000);
    worker.reset();
    reader.reset();

    // Otherwise Ardour keeps sending to this port until it quits.
    _sendOsc (setSurface (0));
    oscSocket.shutdown();
}

void ArdourLink::_log (const juce::String& line)
{
    if (onLog)
        onLog (line);
}

void ArdourLink::_push (Event event)
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);

        // Past 250000 queued events, feedback is dropped but commands and connection events are
        // still kept. The overflow flag makes _serviceOnce ask Ardour for the list again.
        if (queue.size() >= kMaxQueuedEvents)
        {
            // Only Ardour's feedback can come in such floods; what is lost is read again.
            queueOverflowed = true;

            if (event.kind == Event::Kind::feedback)
                return;
        }

        queue.push_back (std::move (event));
    }

    // Signalled after the lock is released, so the woken worker does not block on queueLock
    // straight away.
    wake.signal();
}

bool ArdourLink::_sendOsc (const osc::Message& message)
{
    const auto data = osc::encode (message);

    // An empty encoding means the message could not be encoded. Success requires the whole
    // datagram to be written.
    if (data.isEmpty())
        return false;

    return oscSocket.write (kLoopback, options.ardourPort, data.getData(), (int) data.getSize()) == (int) data.getSize();
}

//==============================================================================
void ArdourLink::_run()
{
    const auto start = _now();
    // The hint delay of kHintAfterMs counts from the worker's start.
    waitingSince = start;
    _log ("Serving the Kelvra plug-in on 127.0.0.1:" + juce::String (getPluginPort())
          + "; looking for Ardour's OSC surface on 127.0.0.1:" + juce::String (options.ardourPort));

    while (! juce::Thread::currentThreadShouldExit())
    {
        const auto now = _now();
        const auto next = _serviceOnce (now);
        // If the next deadline is 250 ms away the worker sleeps 250 ms; if it has passed, 1 ms;
        // never more than 1000 ms. A _push wakes it earlier.
        const auto waitMs = (int) juce::jlimit ((std::int64_t) 1, (std::int64_t) kIdleWaitMs, next - _now());
        wake.wait (waitMs);
    }
}

std::int64_t ArdourLink::_serviceOnce (std::int64_t now)
{
    std::deque<Event> events;
    bool overflowed = false;

    {
        const std::lock_guard<std::mutex> lock (queueLock);
        // The whole queue is taken in one swap, so events are handled without holding queueLock
        // and the reader and server are not blocked meanwhile.
        events.swap (queue);
        overflowed = queueOverflowed;
        queueOverflowed = false;
    }

    for (auto& event : events)
        _handle (event, now);

    if (overflowed && answering)
        session.requestList (now);

    // Checked after the events are handled, so feedback that arrived in this batch has already
    // moved lastHeardAt.
    if (answering && now - lastHeardAt > kSilenceMs)
        _ardourGone ("Ardour stopped answering on 127.0.0.1:" + juce::String (options.ardourPort) + ".", now);

    auto next = now + kIdleWaitMs;
    // Negative times are skipped; a deadline can only bring the wake-up earlier than kIdleWaitMs.
    auto consider = [&next] (std::int64_t t)
    {
        if (t >= 0)
            next = std::min (next, t);
    };

    if (! answering)
    {
        // Every registration makes Ardour send every strip's state again; while it is still busy
        // sending (a large session takes seconds), asking again would only bury it.
        const bool ardourBusy = lastDatagramAt >= 0 && now - lastDatagramAt < kRegisterEveryMs;

        // For example, with the last datagram 400 ms ago Ardour counts as busy, and nothing is
        // sent even if the last registration was 1200 ms ago.
        if (! ardourBusy && (lastRegisterAt < 0 || now - lastRegisterAt >= kRegisterEveryMs))
        {
            _sendOsc (setSurface (kFeedback));
            lastRegisterAt = now;
        }

        if (! hintShown && now - waitingSince >= kHintAfterMs)
        {
            hintShown = true;
            _log ("Ardour does not answer on 127.0.0.1:" + juce::String (options.ardourPort)
                  + ". If it is running, switch on its OSC surface: Preferences > Control Surfaces > Open Sound Control"
                    " (enabled, port " + juce::String (options.ardourPort) + "); the setting is kept with each session."
                    " Or quit Ardour and run 'kelvra-ardour-link --setup'. Retrying every second.");
        }

        consider (lastRegisterAt + kRegisterEveryMs);
    }
    else
    {
        session.update (now);

        // The request is recorded only when the datagram was actually written.
        if (session.wantsList (now) && _sendOsc (oscMessage ("/strip/list")))
            session.listRequested (now);

        _checkSessionFile (now);
        _carryOutOwedSolo (now);

        consider (session.nextDeadline());
        // The +1 matters because the silence check uses a strict >: at exactly kSilenceMs Ardour
        // is not yet gone.
        consider (lastHeardAt + kSilenceMs + 1);

        for (const auto& owed : owedSolo)
            consider (owed.sentAt + kSoloRetryMs);
    }

    _publish (now);

    // Mirrors _publish: when a change is held back only by coalescing, the worker wakes again when
    // the kCoalesceMs window ends.
    if (! answering || session.isSettled (now))
    {
        const auto desired = answering ? session.tracks() : std::vector<tavrin::RoomState::Track>();

        if (! sameTracks (desired, published))
            consider (lastPublishAt + kCoalesceMs);
    }

    return next;
}

void ArdourLink::_handle (Event& event, std::int64_t now)
{
    switch (event.kind)
    {
        case Event::Kind::feedback:
            _handleFeedback (event.feedback, now);
            break;

        case Event::Kind::command:
            _handleCommand (event.connectionId, event.command, now);
            break;

        case Event::Kind::connection:
            _log (juce::String (event.connected ? "Kelvra connected" : "Kelvra disconnected") + " ("
                  + juce::String (server.getNumConnections()) + " open)");
            break;
    }
}

void ArdourLink::_handleFeedback (const Feedback& f, std::int64_t now)
{
    using Kind = Feedback::Kind;

    // Every datagram counts here, even an ignored one or one before Ardour answers; the busy check
    // before registering uses it.
    lastDatagramAt = now;

    if (! answering)
    {
        // Only these prove a live session that knows the link; the messages Ardour sends while it
        // closes a session must not bring the link back.
        const bool establishes = f.kind == Kind::heartbeat || f.kind == Kind::track || f.kind == Kind::listEnd
                                 || (f.kind == Kind::sessionName && f.text.trim().isNotEmpty());

        if (! establishes)
            return;

        // _ardourAnswers clears the session and asks for the list. The establishing message then
        // still goes through the switch below into the fresh session.
        _ardourAnswers (now);
    }

    // Before Ardour answers, messages that do not establish it return above without touching
    // lastHeardAt.
    lastHeardAt = now;

    switch (f.kind)
    {
        case Kind::transportPlay:
            _setTransport (Transport::playing);
            return;

        case Kind::transportStop:
            _setTransport (Transport::stopped);
            return;

        case Kind::sessionName:
            if (f.text.trim().isEmpty())
            {
                _ardourGone ("Ardour closed its session.", now);
                return;
            }

            if (f.text != snapshotName)
            {
                // A new snapshot name resets the no-file report and sets nextFileCheckAt, so the
                // file is looked for at once instead of at the next scheduled check.
                snapshotName = f.text;
                reportedNoFile = false;
                nextFileCheckAt = now;
                _checkSessionFile (now);
            }

            return;

        case Kind::ignored:
        case Kind::track:
        case Kind::otherStrip:
        case Kind::listEnd:
        case Kind::listStale:
        case Kind::name:
        case Kind::mute:
        case Kind::solo:
        case Kind::pan:
        case Kind::select:
        case Kind::heartbeat:
            // Ignored feedback is passed on as well; how ArdourSession uses it is its own concern.
            session.handle (f, now);
            return;
    }
}

void ArdourLink::_ardourAnswers (std::int64_t now)
{
    answering = true;
    hintShown = false;
    lastHeardAt = now;
    // Lets the first transport request refused in a later outage be logged again.
    transportRequestIgnoredLogged = false;
    session.clear();
    session.requestList (now);
    _log ("Ardour answers on 127.0.0.1:" + juce::String (options.ardourPort) + ".");
}

void ArdourLink::_ardourGone (const juce::String& why, std::int64_t now)
{
    if (! answering)
        return;

    answering = false;
    waitingSince = now;
    // Set to -1 so the next pass registers at once, unless Ardour is still busy sending.
    lastRegisterAt = -1;

    // Kept so that a solo restore during the outage can still address tracks by name.
    if (session.hasList())
        lastKnownNames = session.names();

    session.clear();
    snapshotName = {};

    if (! owedSolo.empty())
        owedAcrossOutage = true;

    // With Ardour gone nothing plays; a capture started later must start the transport again.
    if (transport == Transport::playing)
        _setTransport (Transport::stopped);

    // Left unknown after the stop broadcast, so "get_session" sends no transport event until
    // Ardour reports one again.
    transport = Transport::unknown;
    _log (why + " The Room shows no tracks until Ardour is back; retrying every second.");
}

void ArdourLink::_setTransport (Transport state)
{
    // Only real changes are broadcast; a repeated play or stop from Ardour sends nothing.
    if (state == transport)
        return;

    transport = state;
    _broadcast (tavrin::session::makeTransportEvent (state == Transport::playing));
}

//==============================================================================
void ArdourLink::_handleCommand (int connectionId, const juce::var& command, std::int64_t now)
{
    using tavrin::session::Command;
    const auto type = tavrin::session::typeOf (command);

    // A command without a type gets no reply at all.
    if (type.isEmpty())
        return;

    switch (tavrin::session::classifyCommand (type))
    {
        case Command::getSession:
            _sendRoomState (connectionId);

            if (transport != Transport::unknown)
                _send (connectionId, tavrin::session::makeTransportEvent (transport == Transport::playing));

            return;

        case Command::restoreSoloStates:
        {
            std::vector<bool> states;

            if (tavrin::session::soloStatesOf (command, states))
                _restoreSolo (states, now);

            return;
        }

        case Command::transportPlay:
        case Command::transportStop:
        {
            // Classified again to tell which of the two cases matched.
            const bool play = tavrin::session::classifyCommand (type) == Command::transportPlay;

            if (answering)
            {
                _sendOsc (oscMessage (play ? "/transport_play" : "/transport_stop"));
            }
            else if (! transportRequestIgnoredLogged)
            {
                transportRequestIgnoredLogged = true;
                _log (juce::String ("Ardour is not answering: \"") + type + "\" was not carried out.");
            }

            return;
        }

        case Command::ping:
        {
            const auto id = tavrin::session::idOf (command);
            _send (connectionId, tavrin::session::makePong (id, getVersion(), kBuildName, false));
            return;
        }

        case Command::unknown:
        {
            const auto id = tavrin::session::idOf (command).substring (0, kMaxEchoedTypeChars);
            _send (connectionId, tavrin::session::makeError (id, "unknown command: " + type.substring (0, kMaxEchoedTypeChars)));
            return;
        }
    }
}

void ArdourLink::_restoreSolo (const std::vector<bool>& states, std::int64_t now)
{
    // While Ardour is away, the names from the last known list are used.
    const auto names = session.hasList() ? session.names() : lastKnownNames;
    owedSolo.clear();

    // With 3 known names and 5 states, 3 solos are owed by name and the rest dropped. With no
    // names at all, all 5 are owed by position.
    for (size_t i = 0; i < states.size() && i < (size_t) kMaxStrips; ++i)
    {
        OwedSolo owed;
        owed.index = (int) i;
        owed.solo = states[i];

        // By name where the track is known, so that a move or an Ardour restart in between does
        // not solo the wrong track.
        if ((int) i < names.size())
            owed.name = names[(int) i];
        else if (! names.isEmpty())
            break;

        owedSolo.push_back (owed);
    }

    // Nothing can be sent now; the owed states stay until _carryOutOwedSolo finds Ardour answering
    // with a settled list.
    if (! answering && ! owedSolo.empty())
    {
        owedAcrossOutage = true;
        _log ("Ardour is not answering: the solo states are kept and set when it is back.");
    }

    _carryOutOwedSolo (now);
}

void ArdourLink::_carryOutOwedSolo (std::int64_t now)
{
    // Waits for a settled list so that names and indices refer to the same, complete set of
    // tracks.
    if (owedSolo.empty() || ! answering || ! session.hasList() || ! session.isSettled (now))
        return;

    const auto names = session.names();
    const auto tracks = session.tracks();
    bool sent = false;

    for (auto it = owedSolo.begin(); it != owedSolo.end();)
    {
        // indexOf gives -1 for a name no longer in the list, which the range check below treats as
        // a track that has gone.
        const auto index = it->name.isNotEmpty() ? names.indexOf (it->name) : it->index;

        if (! juce::isPositiveAndBelow (index, (int) tracks.size()))
        {
            it = owedSolo.erase (it);   // the track has gone
            continue;
        }

        const bool confirmed = tracks[(size_t) index].solo == it->solo;

        // The first attempt is sent even when the track already matches; confirmation counts only
        // after a send.
        if (it->attempts > 0 && confirmed)
        {
            it = owedSolo.erase (it);
            continue;
        }

        if (it->attempts == 0 || now - it->sentAt >= kSoloRetryMs)
        {
            // Sent at 0, 1000 and 2000 ms; if still unconfirmed at 3000 ms, attempts is 3 and the
            // solo is logged and dropped.
            if (it->attempts >= kSoloAttempts)
            {
                _log ("Ardour did not set the solo of \"" + tracks[(size_t) index].name + "\" to "
                      + (it->solo ? "on" : "off") + ".");
                it = owedSolo.erase (it);
                continue;
            }

            using A = osc::Argument;
            // The track's position is turned into Ardour's strip id before sending.
            _sendOsc (oscMessage ("/strip/solo", { A::int32 (session.ssidOf (index)), A::int32 (it->solo ? 1 : 0) }));
            ++it->attempts;
            it->sentAt = now;
            sent = true;
        }

        ++it;
    }

    // Logged once, when the first owed solo goes out after an outage.
    if (sent && owedAcrossOutage)
    {
        owedAcrossOutage = false;
        _log ("Ardour is back: set the solo states that were owed since it went away.");
    }
}

//==============================================================================
void ArdourLink::_checkSessionFile (std::int64_t now)
{
    if (now < nextFileCheckAt)
        return;

    auto file = options.sessionFile;

    // Without a file in the options, the file is looked for by snapshot name; before a name is
    // known, the next look is in kFileSearchMs.
    if (file == juce::File())
    {
        if (snapshotName.isEmpty())
        {
            nextFileCheckAt = now + kFileSearchMs;
            return;
        }

        // The current file is reused while it still exists under the snapshot's name, which avoids
        // a search on every check.
        const bool stillTheOne = sessionFile.existsAsFile() && sessionFile.getFileNameWithoutExtension() == snapshotName;
        file = stillTheOne ? sessionFile : findSessionFile (snapshotName, options.ardourConfig);
    }

    const bool exists = file.existsAsFile();
    nextFileCheckAt = now + (exists ? kFileCheckMs : kFileSearchMs);

    if (! exists)
    {
        if (! reportedNoFile)
        {
            reportedNoFile = true;
            _log ("No saved session file found for \"" + snapshotName
                  + "\": track ids and colours are the link's own until Ardour has saved the session.");
        }

        // Once the file vanishes, the identity read from it is dropped and colours are worked out
        // again.
        if (sessionFile != juce::File())
        {
            sessionFile = juce::File();
            identity.setSavedSession ({});
            session.refreshColours();
        }

        return;
    }

    const auto modified = file.getLastModificationTime();
    const auto size = file.getSize();

    // An unchanged path, time and size means the file was not saved again, so it is not parsed.
    if (file == sessionFile && modified == sessionFileTime && size == sessionFileSize)
        return;

    const bool newPath = file != sessionFile;
    sessionFile = file;
    sessionFileTime = modified;
    sessionFileSize = size;

    SavedSession saved;
    juce::String error;

    // The path, time and size are already stored, so an unreadable file is not read again until it
    // changes.
    if (! readSessionFile (file, saved, error))
    {
        _log ("Cannot read " + file.getFullPathName() + " (" + error + "); track ids and colours are the link's own.");
        identity.setSavedSession ({});
        session.refreshColours();
        return;
    }

    if (newPath)
        _log ("Track ids and colours from " + file.getFullPathName() + " (" + juce::String ((int) saved.tracks.size())
              + " tracks saved).");

    identity.setSavedSession (std::move (saved));
    // Colours are refreshed after the identity changes so the session's tracks pick up the saved
    // ones.
    session.refreshColours();
}

//==============================================================================
juce::var ArdourLink::makeRoomState (const std::vector<tavrin::RoomState::Track>& tracks, std::int64_t sequence,
                                     bool transportPlaying, int& tracksSent)
{
    const auto limit = (size_t) tavrin::bridge::kMaxBodyBytes;
    auto message = tavrin::session::makeRoomState (tracks, sequence, transportPlaying);
    tracksSent = (int) tracks.size();

    if (jsonBytes (message) <= limit)
        return message;

    // Second stage: each name is cut to kMaxNameCharsWhenLarge characters and the message built
    // again.
    auto shortened = tracks;

    for (auto& t : shortened)
        if (t.name.length() > kMaxNameCharsWhenLarge)
            t.name = t.name.substring (0, kMaxNameCharsWhenLarge);

    message = tavrin::session::makeRoomState (shortened, sequence, transportPlaying);

    if (jsonBytes (message) <= limit)
        return message;

    // The most tracks, from the first, that fit.
    size_t fits = 0, tooMany = shortened.size();

    while (tooMany - fits > 1)
    {
        const auto middle = fits + (tooMany - fits) / 2;
        const std::vector<tavrin::RoomState::Track> head (shortened.begin(), shortened.begin() + (std::ptrdiff_t) middle);

        if (jsonBytes (tavrin::session::makeRoomState (head, sequence, transportPlaying)) <= limit)
            fits = middle;
        else
            tooMany = middle;
    }

    shortened.resize (fits);
    tracksSent = (int) fits;
    return tavrin::session::makeRoomState (shortened, sequence, transportPlaying);
}

void ArdourLink::_sendRoomState (int connectionId)
{
    int sent = 0;
    // Sends what was last published under its own sequence number, so a new client sees the same
    // state as the others.
    _send (connectionId, makeRoomState (published, publishSequence, transport == Transport::playing, sent));
}

void ArdourLink::_publish (std::int64_t now)
{
    // While Ardour answers, nothing is published until the session has settled.
    if (answering && ! session.isSettled (now))
        return;

    // While Ardour is away, an empty list is published, so the Room shows no tracks.
    const auto desired = answering ? session.tracks() : std::vector<tavrin::RoomState::Track>();

    if (sameTracks (desired, published) || now - lastPublishAt < kCoalesceMs)
        return;

    int sent = 0;
    // Each broadcast takes the next sequence number.
    const auto message = makeRoomState (desired, ++publishSequence, transport == Transport::playing, sent);

    if (sent < (int) desired.size())
    {
        // Logged only when the truncated count changes, not on every publish.
        if (sent != lastTruncatedTo)
            _log ("The session is too large for one message to the plug-in: The Room gets the first " + juce::String (sent)
                  + " of " + juce::String ((int) desired.size()) + " tracks.");

        lastTruncatedTo = sent;
    }
    else
    {
        lastTruncatedTo = -1;
    }

    _broadcast (message);
    // The full list is stored, not the truncated one, so later comparisons are against the
    // session's state.
    published = desired;
    lastPublishAt = now;
}

} // namespace kelvra::ardour
