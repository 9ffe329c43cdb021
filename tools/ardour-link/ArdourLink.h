#pragma once

#include "ArdourFeedback.h"
#include "ArdourSession.h"
#include "SessionFile.h"
#include "SessionServer.h"
#include "TrackIdentity.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvra::ardour
{

/** The DAW-side end of the Kelvra plug-in's session link, for Ardour: it serves the plug-in's
    protocol on 127.0.0.1 and talks to Ardour's OSC control surface on 127.0.0.1 over UDP.

    - Registers with Ardour as a surface for all audio and MIDI tracks ("/set_surface 0 3 16411 0 0
      0 0", replies to the link's own port) and reads the track list with "/strip/list".
    - Sends "room_state" on "get_session" and, coalesced to at most one per 100 ms, on every change
      of the tracks; ids and colours come from the saved session file when it can be found
      (TrackIdentity).
    - Carries out "restore_solo_states" (every track's solo set, on and off) and "transport_play",
      and forwards Ardour's transport as "transport_play" and "transport_stop".
    - Answers "ping" with "pong", "rs_version" being the link's version.
    - While Ardour does not answer, serves an empty session and registers again every second. A
      solo restore that Ardour has not confirmed is carried out when it is back.

    Two threads of its own: one reads Ardour's datagrams, the other does everything else. The
    plug-in side is a SessionServer, whose thread only queues what it receives.
*/
class ArdourLink
{
public:
    struct Options
    {
        int pluginPort = 9877;
        int ardourPort = 3819;
        juce::File ardourConfig;    // Ardour's configuration folder; default: ardourConfigDirectory()
        juce::File sessionFile;     // the session file to read; default: found from the snapshot name
    };

    static constexpr int kRegisterEveryMs = 1000;
    static constexpr int kSilenceMs = 3500;          // three heartbeats missed: Ardour is gone
    static constexpr int kHintAfterMs = 2000;
    static constexpr int kCoalesceMs = 100;
    static constexpr int kSoloRetryMs = 1000;
    static constexpr int kSoloAttempts = 3;
    static constexpr int kFileCheckMs = 2000;
    static constexpr int kFileSearchMs = 5000;
    static constexpr int kReceiveBufferBytes = 4 << 20;
    static constexpr size_t kMaxQueuedEvents = 250000;

    /** Names are cut to this many characters only when the session would not fit in one message. */
    static constexpr int kMaxNameCharsWhenLarge = 64;

    explicit ArdourLink (Options options);
    ~ArdourLink();

    /** Binds both sides and starts. False, with the reason, when a socket cannot be bound. */
    bool start (juce::String& error);

    /** Stops serving and tells Ardour to stop sending feedback. */
    void stop();

    /** Called with one line for every change of state worth telling the user; on the link's
        threads. Set before `start`.
    */
    std::function<void (const juce::String& line)> onLog;

    int getPluginPort() const;
    int getOscPort() const noexcept { return oscPort; }

    /** The "room_state" message for these tracks, within the plug-in's 1 MiB limit: names are
        shortened, and if that is not enough, only the first tracks that fit are sent.
        `tracksSent` tells how many.
    */
    static juce::var makeRoomState (const std::vector<tavrin::RoomState::Track>& tracks, std::int64_t sequence,
                                    bool transportPlaying, int& tracksSent);

    static const char* getVersion() noexcept;

private:
    class Reader;
    class Worker;

    /** What the server hears, queued for the worker. */
    struct ServerHandler : SessionServer::Handler
    {
        explicit ServerHandler (ArdourLink& ownerToUse) : owner (ownerToUse) {}
        void connectionOpened (int connectionId) override;
        void messageReceived (int connectionId, const juce::String& body, const juce::var& message) override;
        void connectionClosed (int connectionId, SessionServer::CloseReason reason) override;
        ArdourLink& owner;
    };

    struct Event
    {
        enum class Kind
        {
            feedback,
            command,
            connection
        };

        Kind kind = Kind::feedback;
        Feedback feedback;
        int connectionId = 0;
        juce::var command;
        bool connected = false;
    };

    struct OwedSolo
    {
        juce::String name;      // empty: by position only
        int index = 0;
        bool solo = false;
        int attempts = 0;
        std::int64_t sentAt = 0;
    };

    enum class Transport
    {
        unknown,
        playing,
        stopped
    };

    static std::int64_t _now() noexcept;

    void _push (Event event);
    void _run();
    std::int64_t _serviceOnce (std::int64_t now);
    void _handle (Event& event, std::int64_t now);
    void _handleFeedback (const Feedback& feedback, std::int64_t now);
    void _handleCommand (int connectionId, const juce::var& command, std::int64_t now);
    void _ardourAnswers (std::int64_t now);
    void _ardourGone (const juce::String& why, std::int64_t now);
    void _setTransport (Transport state);
    void _restoreSolo (const std::vector<bool>& states, std::int64_t now);
    void _carryOutOwedSolo (std::int64_t now);
    void _checkSessionFile (std::int64_t now);
    void _publish (std::int64_t now);
    void _sendRoomState (int connectionId);
    bool _sendOsc (const osc::Message& message);
    void _log (const juce::String& line);

    void _send (int connectionId, const juce::var& message);
    void _broadcast (const juce::var& message);

    Options options;
    ServerHandler serverHandler { *this };
    SessionServer server { serverHandler };
    juce::DatagramSocket oscSocket { false };
    int oscPort = 0;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Worker> worker;
    juce::WaitableEvent wake;

    std::mutex queueLock;
    std::deque<Event> queue;
    bool queueOverflowed = false;

    // Everything below belongs to the worker thread.
    TrackIdentity identity;
    ArdourSession session { identity };
    bool answering = false;
    std::int64_t lastHeardAt = 0;
    std::int64_t lastDatagramAt = -1;
    std::int64_t lastRegisterAt = -1;
    std::int64_t waitingSince = 0;
    bool hintShown = false;
    bool everAnswered = false;
    Transport transport = Transport::unknown;
    juce::String snapshotName;
    juce::File sessionFile;
    juce::Time sessionFileTime;
    juce::int64 sessionFileSize = -1;
    std::int64_t nextFileCheckAt = 0;
    bool reportedNoFile = false;
    juce::StringArray lastKnownNames;
    std::vector<OwedSolo> owedSolo;
    bool owedAcrossOutage = false;
    std::vector<tavrin::RoomState::Track> published;
    std::int64_t lastPublishAt = -kCoalesceMs;
    std::int64_t publishSequence = 0;
    int lastTruncatedTo = -1;
    bool transportRequestIgnoredLogged = false;

    JUCE_DECLARE_NON_COPYABLE (ArdourLink)
};

} // namespace kelvra::ardour
