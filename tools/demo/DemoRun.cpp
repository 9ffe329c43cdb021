#include "DemoRun.h"

#include "DemoSession.h"
#include "HostPlayer.h"
#include "FileAnalysis.h"
#include "JsonWriter.h"
#include "MessagePump.h"
#include "Report.h"
#include "SessionSim.h"
#include "Snapshot.h"

#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"
#include "room/model/RoomCaptureController.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace kelvra::demo
{

namespace
{
// One block size serves three places: the player's blocks, the processor's prepareToPlay, and the
// step by which sessionPattern advances its position.
constexpr int kBlock = 480;                    // 10 ms at 48 kHz
constexpr int kSessionWaitMs = 10000;          // for the editor to get the session
constexpr int kSessionDigits = 4;              // pans and meter levels in session.json
constexpr int kCaptureLimitMs = 20000;         // a capture ends by itself well before this

/** What the DAW plays into the master bus, where the plug-in sits: nothing while the transport
    is stopped; otherwise the loop brace of the soloed stems, or of every stem when none is
    soloed. Paced in real time while a capture runs, as fast as it can otherwise. */
HostPlayer::Fill sessionPattern (const DemoSession& session)
{
    // position is captured by value and the lambda is mutable, so it persists across calls. It
    // advances only while playing, so stopping the transport pauses the loop rather than rewinding
    // it. The session is captured by reference and must outlive the player.
    return [&session, position = int64_t (0)] (uint64_t mask, bool playing, juce::AudioBuffer<float>& block) mutable
    {
        if (! playing)
            return;

        // With six stems this is 0b111111 = 63. A solo mask of 0b001000 plays LEAD alone, and a
        // mask of 0 (nothing soloed) falls back to all 63.
        const auto everyStem = (1u << DemoSession::numStems) - 1u;
        const auto solo = (uint32_t) mask & everyStem;
        // addPattern adds into the block rather than overwriting it, and wraps position around the
        // pattern length, so the loop brace repeats without end.
        session.addPattern (solo != 0 ? solo : everyStem, position, block, 0, kBlock);
        position += kBlock;
    };
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // juce::File::createOutputStream writes at the end of an existing file, so the old file is
    // deleted first to avoid appending to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), DemoSession::kSampleRate,
                                                                         (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;

    // Once createWriterFor succeeds the writer owns the stream, so ownership is released only
    // then. If the writer is null, the unique_ptr still owns the stream and deletes it.
    stream.release();
    // The file is written as 24-bit WAV with the buffer's channel count. The writer is destroyed
    // on return, which completes the file.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// One decimal place, e.g. -21.04 becomes "-21.0 LUFS".
juce::String formatDb (float db) { return juce::String (db, 1) + " LUFS"; }

/** The names of the stems a section of the arrangement plays, in the session's order. */
juce::StringArray stemsPlayedIn (const DemoSession& session, const DemoSession::Section& section)
{
    juce::StringArray names;
    // plays is indexed in stem order, so bit i of a section matches getStems()[i].
    for (size_t i = 0; i < section.plays.size(); ++i)
        if (section.plays[i])
            names.add (session.getStems()[i].track.name);
    return names;
}

/** The session as kelvra-session-sim and kelvra-analyze --session read it: the "room_state"
    keys per track, and each track's measurement once it has one. */
std::string sessionJson (const DemoSession& session, const tavrin::RoomTrackStore& store)
{
    analyze::JsonWriter json;
    json.beginObject();
    json.beginArray ("tracks");

    for (const auto& stem : session.getStems())
    {
        const auto& t = stem.track;
        json.beginObject();
        // The track's own keys come first. A measurement is appended only if the store holds a
        // measured entry with the same lomId, and the first such entry wins.
        json.members (tavrin::session::trackToVar (t), kSessionDigits);

        for (const auto& measured : store.tracks())
        {
            if (measured.lomId != t.lomId || ! measured.measured)
                continue;

            kelvra::analyze::writeMeasurement (json, measured.measurement);
            break;
        }

        json.endObject();
    }

    json.endArray();
    json.endObject();
    return json.getText();
}

/** The demo's own part of report.json, "demo": the stems, the arrangement and the captures. */
void writeDemoJson (analyze::JsonWriter& json, const DemoSession& session, int port, double captureSeconds)
{
    json.beginObject ("demo");
    json.number ("tempoBpm", DemoSession::kTempoBpm);
    // The length of the looped pattern in seconds: the pattern's sample count divided by the
    // sample rate.
    json.number ("loopBraceSeconds", DemoSession::kPatternSamples / DemoSession::kSampleRate);
    json.integer ("bridgePort", port);
    json.number ("captureSeconds", captureSeconds, 4);

    json.beginArray ("stems");
    for (const auto& stem : session.getStems())
    {
        json.beginObject();
        json.integer ("lomId", stem.track.lomId);
        json.string ("name", stem.track.name);
        json.string ("part", stem.part);
        json.number ("pan", stem.track.pan, 4);
        json.number ("width", stem.width, 4);
        json.number ("levelLufs", stem.levelLufs, 4);
        json.endObject();
    }
    json.endArray();

    json.beginArray ("arrangement");
    for (const auto& section : DemoSession::arrangement())
    {
        json.beginObject();
        json.string ("section", section.name);
        json.integer ("bars", section.bars);
        json.strings ("stems", stemsPlayedIn (session, section));
        json.endObject();
    }
    json.endArray();

    json.beginObject ("maskingPair");
    json.integer ("lomIdA", DemoSession::kMaskingA);
    json.integer ("lomIdB", DemoSession::kMaskingB);
    json.endObject();
    json.endObject();
}

// Takes the outcome by value, so fields already filled, such as bridgePort, survive into the
// failure result.
DemoOutcome fail (DemoOutcome outcome, const juce::String& error)
{
    outcome.ok = false;
    outcome.error = error;
    return outcome;
}
} // namespace

//==============================================================================
DemoOutcome runDemo (const DemoOptions& options)
{
    DemoOutcome outcome;
    const auto say = [&options] (const juce::String& line)
    {
        if (options.progress)
            options.progress (line);
    };

    const auto& out = options.outputDirectory;
    // juce::Result converts to true when ok, and an output directory that already exists is
    // accepted.
    if (! out.createDirectory())
        return fail (outcome, "cannot create " + out.getFullPathName());

    // 1. The session and its mix.
    say ("synthesising the session: six stems, 120 BPM");
    // Declared outside the bridge block, so it outlives the player whose fill reads it by
    // reference.
    const DemoSession session;
    const auto mixFile = out.getChildFile ("demo-mix.wav");

    if (! writeWav (mixFile, session.renderArrangement()))
        return fail (outcome, "cannot write " + mixFile.getFullPathName());

    // 2. The whole mix through the processor, as fast as it goes.
    say ("analysing the mix (" + juce::String (juce::roundToInt (session.arrangementSamples() / DemoSession::kSampleRate)) + " s)");
    analyze::AnalysisOptions analysisOptions;
    analysisOptions.file = mixFile;
    analysisOptions.snapshotDirectory = out;
    analysisOptions.reportDirectory = out;
    analysisOptions.refGenre = options.refGenre;

    analyze::FileAnalysis analysis;
    juce::String error;

    if (! analysis.run (analysisOptions, error))
        return fail (outcome, error);

    // The processor belongs to the analysis and is reused below, so the bridge captures land in
    // the same roomStore that the snapshot and report read later.
    auto& processor = analysis.getProcessor();

    // 3. The session served by the stand-in; every track measured through the real bridge.
    {
        // The player outlives the stand-in, whose thread calls it until the stand-in stops.
        HostPlayer player (processor, kBlock, DemoSession::kSampleRate, sessionPattern (session));
        // The player runs unpaced while the editor connects, so no real time is spent on audio
        // nobody measures.
        player.setPaced (false);
        SessionSim script;
        script.setTracks (session.tracks());
        // This callback is the only route by which the editor's solo and transport commands reach
        // the audio.
        script.onStateChanged = [&player] (const std::vector<bool>& solo, bool playing) { player.setState (solo, playing); };

        // Port 0: a free loopback port. Never the DAW-side script's own 9877, which a real
        // session on this machine may be using.
        if (! script.start (0) || script.getPort() == KelvraAudioProcessorEditor::kBridgePort)
            return fail (outcome, "the stand-in script cannot listen on a loopback port");

        outcome.bridgePort = script.getPort();
        player.setState (script.getSoloStates(), script.isTransportPlaying());

        // The processor is prepared for stereo blocks of kBlock before the player thread starts
        // calling it.
        processor.setPlayConfigDetails (2, 2, DemoSession::kSampleRate, kBlock);
        processor.prepareToPlay (DemoSession::kSampleRate, kBlock);
        player.start();

        say ("stand-in script on 127.0.0.1:" + juce::String (outcome.bridgePort) + "; opening the editor");
        auto editor = std::make_unique<KelvraAudioProcessorEditor> (processor, outcome.bridgePort);
        auto& store = processor.roomStore;
        auto& controller = editor->getCaptureController();

        // The store holds one entry per track once the editor has received the session, so a
        // matching count means it arrived.
        if (! pumpUntil ([&] { return store.tracks().size() == session.getStems().size(); }, kSessionWaitMs))
            return fail (outcome, "the editor did not get the session from the stand-in script");

        const auto captureStart = juce::Time::getMillisecondCounterHiRes();

        for (const auto& stem : session.getStems())
        {
            const auto lomId = stem.track.lomId;
            say ("measuring " + stem.track.name + " (solo, 3 s)");

            // Pacing is on only for the capture, whose three seconds must be real time; the fast
            // mode resumes before the next track or a failure return.
            player.setPaced (true);
            controller.beginCapture (lomId);

            // A capture counts as finished when the controller is back in kIdle, polled with the
            // message loop running.
            const auto finished = pumpUntil ([&] { return controller.state == tavrin::RoomCaptureController::kIdle; }, kCaptureLimitMs);
            player.setPaced (false);

            if (! finished)
                return fail (outcome, "the capture of " + stem.track.name + " did not finish");
        }

        // Let the last restore reach the script, then close the window as a user would.
        pumpUntil ([&] { return script.getCommands ("restore_solo_states").size() >= 2 * session.getStems().size(); }, 2000);
        // The figure is taken after the restore wait, so captureSeconds includes up to two more
        // seconds of it.
        outcome.captureSeconds = (juce::Time::getMillisecondCounterHiRes() - captureStart) / 1000.0;

        // Counts only entries flagged measured, so a capture that ended without a measurement is
        // not counted.
        for (const auto& t : store.tracks())
            if (t.measured)
                ++outcome.tracksMeasured;

        editor.reset();
        script.stop();
        player.stop();
    }

    const auto sessionFile = out.getChildFile ("session.json");
    // Written after the captures, so each track carries its measurement.
    const auto sessionText = sessionJson (session, processor.roomStore);
    if (! sessionFile.replaceWithData (sessionText.data(), sessionText.size()))
        return fail (outcome, "cannot write " + sessionFile.getFullPathName());

    // 4. The window on every tab, and the report.
    say ("painting the window and writing the report");
    // The window is painted with the processor as the captures left it, so The Room shows the
    // measured session.
    if (! analyze::writeSnapshot (processor, analysisOptions, error))
        return fail (outcome, error);

    analyze::ReportContent report;
    report.generator = "kelvra-demo";
    report.title = "Kelvra demo session";
    report.subtitle = "Six synthetic stems at 120 BPM, " + juce::String (juce::roundToInt (session.arrangementSamples() / DemoSession::kSampleRate))
                    + " s; every track measured through the bridge in " + juce::String (outcome.captureSeconds, 1) + " s";
    report.source = mixFile;
    report.analysis = &analysis.getResult();
    report.settings = analyze::ReportSettings::of (processor);
    report.pictures = analyze::standardPictures (true);
    report.hasSession = true;
    report.tracks = processor.roomStore.tracks();

    analyze::ReportTable stems;
    stems.title = "The session";
    stems.note = "What each track plays, where it sits, and the level its capture should measure. LEAD and VOX share a level, "
                 "their octaves and the centre: the deliberate masking pair.";
    stems.columns = { "#", "Track", "Part", "Pan", "Width", "Level", "Measured" };
    for (const auto& stem : session.getStems())
    {
        // A stem without a measured track shows "-". If two measured entries shared a lomId, the
        // last one's level would be shown.
        juce::String measured = "-";
        for (const auto& t : report.tracks)
            if (t.lomId == stem.track.lomId && t.measured)
                measured = formatDb (t.measurement.level);

        stems.rows.push_back ({ juce::String (stem.track.index), stem.track.name, stem.part, juce::String (stem.track.pan, 2),
                                juce::String (stem.width, 1), formatDb (stem.levelLufs), measured });
    }
    report.tables.push_back (stems);

    analyze::ReportTable sections;
    sections.title = "The arrangement";
    sections.note = "demo-mix.wav plays it once; the loop brace on the drop is what the session plays while a track is measured.";
    sections.columns = { "Section", "Bars", "Stems" };
    for (const auto& section : DemoSession::arrangement())
    {
        sections.rows.push_back ({ section.name, juce::String (section.bars), stemsPlayedIn (session, section).joinIntoString (", ") });
    }
    report.tables.push_back (sections);

    // Captures session and outcome by reference. This holds because writeReport runs below, before
    // runDemo returns.
    report.extraJson = [&] (analyze::JsonWriter& json) { writeDemoJson (json, session, outcome.bridgePort, outcome.captureSeconds); };

    const auto written = analyze::writeReport (out, report);
    if (written.failed())
        return fail (outcome, written.getErrorMessage());

    // Set only after writeReport succeeds. A failed run leaves both file paths empty.
    outcome.reportHtml = out.getChildFile ("report.html");
    outcome.reportJson = out.getChildFile ("report.json");
    outcome.ok = true;
    return outcome;
}

} // namespace kelvra::demo
