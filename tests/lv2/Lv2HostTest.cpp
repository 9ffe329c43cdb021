// Loads the built Kelvra.lv2 through lilv, the reference LV2 host library, as Linux hosts do:
// features, ports and runs as its Turtle declares them, and state through the LV2 state
// interface and lilv's state files, with good and with broken or crafted saved states.

#include "engines/FftVisualizer.h"
#include "plugin/ScopeProcessor.h"
#include "plugin/ValueTreeStreamCheck.h"
#include "support/HostileStates.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using kelvra::test::NamedState;
using kelvra::test::treeBytes;

// Must match the URI the bundle declares, or lilv_plugins_get_by_uri finds nothing and the
// constructor reports it.
constexpr const char* kPluginUri = "https://tavrin.ai/plugins/kelvra";
// The only state key savedBytes reads and stateTurtle writes; a save under any other key is
// ignored.
constexpr const char* kStateKey = "https://tavrin.ai/plugins/kelvra:StateString";
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Bytes given to the atom output port; run tells the plug-in this much space, less the atom
// header.
constexpr size_t kAtomCapacity = 16384;
// Largest rise of peak resident memory, in kilobytes, that one restore may cause: 20 MB.
constexpr long kMaxRestoreGrowthKb = 20 * 1024;

/** urid:map and urid:unmap over one list of URIs. */
class UridMap
{
public:
    UridMap()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->idFor (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID id)
        { return static_cast<UridMap*> (self)->uriFor (id); };
    }

    // Linear search over the URIs mapped so far; ids start at 1 because LV2 keeps 0 for no URID.
    // Mapping a, b and then a again gives 1, 2, 1, so a URI keeps its id for the life of the host.
    LV2_URID idFor (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    // Inverse of idFor; 0 or any id never handed out gives null.
    const char* uriFor (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::vector<std::string> uris;
};

// JUCE's base64 form, a decimal byte count, a dot, then the characters, is what the plug-in stores
// as its state string.
std::string encodedState (const void* data, size_t size)
{
    return juce::MemoryBlock (data, size).toBase64Encoding().toStdString();
}

/** A lilv state in the form a host saves: a preset whose state holds one property. */
std::string stateTurtle (const std::string& value, const char* datatype = nullptr)
{
    // Backslash-escapes quotes and backslashes so the value stays one Turtle string literal; a"b
    // is written as a\"b.
    std::string escaped;
    for (const auto c : value)
    {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }

    // With a datatype the literal is typed, as the integer case in
    // CraftedStateStringsChangeNothing needs; without one it is a plain string.
    return std::string ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pset: <" LV2_PRESETS_PREFIX "> .\n"
                        "@prefix state: <" LV2_STATE_PREFIX "> .\n"
                        "<urn:kelvra:test-state>\n"
                        "\ta pset:Preset ;\n"
                        "\tlv2:appliesTo <")
           + kPluginUri + "> ;\n" + "\tstate:state [ <" + kStateKey + "> \"" + escaped + "\""
           + (datatype != nullptr ? std::string ("^^<") + datatype + ">" : std::string()) + " ] .\n";
}

/** The bundle named by KELVRA_LV2_BUNDLE, loaded into a lilv world of its own, with one
    instance of the plug-in and its ports connected. */
class Lv2Host
{
public:
    Lv2Host()
    {
        // Each failure below leaves a message in error, so ok() tells callers whether the other
        // members can be used.
        const auto* path = std::getenv ("KELVRA_LV2_BUNDLE");

        if (path == nullptr)
        {
            error = "KELVRA_LV2_BUNDLE is not set";
            return;
        }

        world = lilv_world_new();
        // lilv takes bundles as file URIs of directories, which end in a slash.
        auto bundle = std::string ("file://") + path;
        if (bundle.back() != '/')
            bundle += '/';
        auto* bundleNode = lilv_new_uri (world, bundle.c_str());
        lilv_world_load_bundle (world, bundleNode);
        lilv_node_free (bundleNode);

        auto* uri = lilv_new_uri (world, kPluginUri);
        // The plug-in is owned by the world and stays valid until lilv_world_free in the
        // destructor.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
        {
            error = std::string ("no plug-in ") + kPluginUri + " in " + bundle;
            return;
        }

        maxBlock = kBlock;
        const auto atomInt = urids.idFor (LV2_ATOM__Int);
        // Each option points at a member int, so the values the plug-in reads stay alive as long
        // as the host does.
        const auto intOption = [&] (const char* key, int32_t* value)
        { return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.idFor (key), sizeof (int32_t), atomInt, value }; };
        options[0] = intOption (LV2_BUF_SIZE__maxBlockLength, &maxBlock);
        options[1] = intOption (LV2_BUF_SIZE__minBlockLength, &minBlock);
        // An all-zero entry ends the options list.
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        // features is filled at construction and options just above, so everything the plug-in
        // reads when it is instantiated is already in place.
        instance = lilv_plugin_instantiate (plugin, kRate, features);

        if (instance == nullptr)
        {
            error = "lilv_plugin_instantiate failed";
            return;
        }

        // Ports are connected before the state interface is looked up; a wrong audio port count
        // sets error without returning.
        _connectPorts();
        stateInterface =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

        if (stateInterface == nullptr)
            error = "no state interface";
    }

    ~Lv2Host()
    {
        // The instance goes before the world that owns its plug-in description; either may still
        // be null after an early return in the constructor.
        if (instance != nullptr)
            lilv_instance_free (instance);

        if (world != nullptr)
            lilv_world_free (world);
    }

    bool ok() const { return error.empty(); }

    /** The plug-in's state bytes, through the state interface's save. */
    juce::MemoryBlock savedBytes()
    {
        // Collects the value stored under kStateKey; typed starts true, so a save that never
        // stores that key passes the type check and is left to the base64 check below.
        struct Store
        {
            LV2_URID key;
            LV2_URID string;
            std::string text;
            bool typed = true;
        } store { urids.idFor (kStateKey), urids.idFor (LV2_ATOM__String), {} };

        // Asks for a POD, portable save, as hosts do for project files.
        const auto status = stateInterface->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle self, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
            {
                auto& s = *static_cast<Store*> (self);
                if (key == s.key)
                {
                    s.text.assign (static_cast<const char*> (value), size);
                    // A string atom may count its terminating null in size; cutting at the first
                    // null keeps it out of the base64 text.
                    s.text.resize (std::strlen (s.text.c_str()));
                    s.typed = type == s.string;
                }
                return LV2_STATE_SUCCESS;
            },
            &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);

        juce::MemoryBlock bytes;
        EXPECT_EQ (status, LV2_STATE_SUCCESS);
        EXPECT_TRUE (store.typed) << "the state is not saved as a string";
        EXPECT_TRUE (bytes.fromBase64Encoding (store.text)) << "not JUCE's base64: " << store.text.substr (0, 60);
        return bytes;
    }

    /** Restores a lilv state given as Turtle, as a host restores a preset or a project. */
    bool restoreTurtle (const std::string& turtle)
    {
        // Null only when the Turtle does not parse; a restore the plug-in rejects still returns
        // true, so tests judge it by the bytes saved afterwards.
        auto* state = lilv_state_new_from_string (world, &urids.map, turtle.c_str());

        if (state == nullptr)
            return false;

        // setPortValue receives the port values stored in the state; only enabled and freeWheeling
        // are applied.
        lilv_state_restore (state, instance, setPortValue, this, 0, features);
        lilv_state_free (state);
        return true;
    }

    bool restoreBytes (const void* data, size_t size)
    {
        return restoreTurtle (stateTurtle (encodedState (data, size)));
    }

    /** Saves the instance's state into dir/state.ttl with lilv, as Ardour saves a project. */
    bool saveStateFile (const juce::File& dir)
    {
        // dir is the save directory, and the scratch, copy and link directories are left null;
        // getPortValue supplies the two host switches.
        auto* state = lilv_state_new_from_instance (plugin, instance, &urids.map, nullptr, nullptr, nullptr,
                                                    dir.getFullPathName().toRawUTF8(), getPortValue, this,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);

        if (state == nullptr)
            return false;

        // lilv_state_save returns 0 on success; the state object is freed either way.
        const auto result = lilv_state_save (world, &urids.map, &urids.unmap, state, nullptr,
                                             dir.getFullPathName().toRawUTF8(), "state.ttl");
        lilv_state_free (state);
        return result == 0;
    }

    bool restoreStateFile (const juce::File& file)
    {
        auto* state = lilv_state_new_from_file (world, &urids.map, nullptr, file.getFullPathName().toRawUTF8());

        if (state == nullptr)
            return false;

        lilv_state_restore (state, instance, setPortValue, this, 0, features);
        lilv_state_free (state);
        return true;
    }

    /** Runs one block; the input buffers are the output buffers when inPlace. */
    void run (const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& outLeft,
              std::vector<float>& outRight, bool inPlace)
    {
        const auto n = (uint32_t) left.size();
        // Inputs are copied so the caller's vectors, later compared with the output, are never
        // written by the plug-in.
        std::vector<float> inL = left, inR = right;
        outLeft.assign (n, 0.0f);
        outRight.assign (n, 0.0f);

        if (inPlace)
        {
            // In place, the output vectors start as the input and are connected to both the input
            // and output ports.
            outLeft = inL;
            outRight = inR;
        }

        lilv_instance_connect_port (instance, ports.audioIn[0], inPlace ? outLeft.data() : inL.data());
        lilv_instance_connect_port (instance, ports.audioIn[1], inPlace ? outRight.data() : inR.data());
        lilv_instance_connect_port (instance, ports.audioOut[0], outLeft.data());
        lilv_instance_connect_port (instance, ports.audioOut[1], outRight.data());

        // An empty event sequence: the size covers only the body header, so the plug-in sees no
        // events in any block.
        atomIn.atom.size = sizeof (LV2_Atom_Sequence_Body);
        atomIn.atom.type = urids.idFor (LV2_ATOM__Sequence);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOutStorage.data());
        // On an atom output port the host sets size to the space available before run and the
        // plug-in overwrites it with what it wrote, so it is reset before every block.
        out->atom.size = (uint32_t) (kAtomCapacity - sizeof (LV2_Atom));
        out->atom.type = urids.idFor (LV2_ATOM__Chunk);

        // The tests pass lengths from 1 to kBlock, within the maxBlockLength given in options.
        lilv_instance_run (instance, n);
    }

    void activate() { lilv_instance_activate (instance); }
    void deactivate() { lilv_instance_deactivate (instance); }

    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* stateInterface = nullptr;
    std::string error;
    // Port buffers for the host's bypass and free-wheeling inputs; a test sets enabled to 0 before
    // run to bypass the plug-in.
    float enabled = 1.0f;
    float freeWheeling = 0.0f;

private:
    // Audio ports are recorded in index order, at most two each way; atom and control ports are
    // connected here once, so every port has a buffer before the first run.
    void _connectPorts()
    {
        const auto count = lilv_plugin_get_num_ports (plugin);
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        int audioIns = 0, audioOuts = 0;

        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                if (isInput && audioIns < 2)
                    ports.audioIn[audioIns++] = i;
                else if (! isInput && audioOuts < 2)
                    ports.audioOut[audioOuts++] = i;
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // Both atom ports point at member storage that lives as long as the instance; run
                // only resets their headers.
                lilv_instance_connect_port (instance, i, isInput ? (void*) &atomIn : (void*) atomOutStorage.data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // Control ports other than the two host switches write into controlSink, so no
                // control port is left unconnected.
                if (symbol == "enabled")
                    lilv_instance_connect_port (instance, i, &enabled);
                else if (symbol == "freeWheeling")
                    lilv_instance_connect_port (instance, i, &freeWheeling);
                else
                    lilv_instance_connect_port (instance, i, &controlSink);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        lilv_node_free (atomClass);
        lilv_node_free (controlClass);

        // The counters stop at two, so this only catches fewer than two audio ports in either
        // direction.
        if (audioIns != 2 || audioOuts != 2)
            error = "expected two audio inputs and two audio outputs";
    }

    // Gives lilv the two host switches as floats when it saves a state; for any other symbol it
    // returns null with size and type zero.
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& host = *static_cast<Lv2Host*> (self);
        *size = sizeof (float);
        *type = host.urids.idFor (LV2_ATOM__Float);
        if (std::strcmp (symbol, "enabled") == 0)
            return &host.enabled;
        if (std::strcmp (symbol, "freeWheeling") == 0)
            return &host.freeWheeling;
        *size = 0;
        *type = 0;
        return nullptr;
    }

    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& host = *static_cast<Lv2Host*> (self);
        // A value that is not a float of float size is ignored, as is any symbol other than the
        // two switches.
        if (size != sizeof (float) || type != host.urids.idFor (LV2_ATOM__Float))
            return;
        if (std::strcmp (symbol, "enabled") == 0)
            std::memcpy (&host.enabled, value, sizeof (float));
        else if (std::strcmp (symbol, "freeWheeling") == 0)
            std::memcpy (&host.freeWheeling, value, sizeof (float));
    }

    struct Ports
    {
        uint32_t audioIn[2] {};
        uint32_t audioOut[2] {};
    } ports;

    int32_t maxBlock = kBlock;
    int32_t minBlock = 1;
    LV2_Options_Option options[3] {};
    // Members initialise in declaration order, after urids and options, so the pointers these hold
    // are set before the constructor body runs.
    LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    // Tells the plug-in that block lengths stay within the bounds given in options; it carries no
    // data.
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Null-terminated, as LV2 feature arrays must be.
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LV2_Atom_Sequence atomIn {};
    std::vector<uint8_t> atomOutStorage = std::vector<uint8_t> (kAtomCapacity);
    float controlSink = 0.0f;
};

/** A project with settings off their defaults and one measured track in The Room, in the exact
    bytes the processor writes for it. */
juce::MemoryBlock measuredProject()
{
    juce::ValueTree settings ("SETTINGS");
    settings.setProperty ("fftOrder", 10, nullptr);
    settings.setProperty ("speed", 2, nullptr);
    settings.setProperty ("smoothing", 1.0 / 3.0, nullptr);
    settings.setProperty ("slope", 3.0, nullptr);
    settings.setProperty ("minDb", -60.0, nullptr);
    settings.setProperty ("peakHold", false, nullptr);
    settings.setProperty ("refGenre", 2, nullptr);
    settings.setProperty ("trigger", false, nullptr);
    settings.setProperty ("triggerLevel", 0.25, nullptr);

    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);
    juce::ValueTree track ("TRACK");
    track.setProperty ("lomId", "9007199254740993", nullptr);
    track.setProperty ("index", 3, nullptr);
    track.setProperty ("name", juce::String::fromUTF8 ("Bass \xc3\xa9"), nullptr);
    track.setProperty ("level", -18.5, nullptr);
    track.setProperty ("centroid", 140.0, nullptr);
    track.setProperty ("low", 45.0, nullptr);
    track.setProperty ("high", 900.0, nullptr);
    track.setProperty ("stereo", true, nullptr);
    track.setProperty ("corr", 0.75, nullptr);
    track.setProperty ("balance", -0.25, nullptr);
    track.setProperty ("at", "1765000000000", nullptr);
    room.appendChild (track, nullptr);

    // This thread is the test's message thread, so the restore reaches the store at once and
    // the save below already holds the room as the store writes it.
    KelvraAudioProcessor processor;
    // The restore goes through the processor itself, so the result is the processor's own encoding
    // of these trees rather than the trees as built here.
    const auto project = treeBytes (kelvra::test::stateTree (settings, room));
    processor.setStateInformation (project.getData(), (int) project.getSize());
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

/** Empty when every setting in the saved bytes is one a restore can produce. */
std::string settingsOutsideLimits (const juce::MemoryBlock& bytes)
{
    // Checked before readFromData so unreadable bytes are reported rather than parsed.
    if (! ValueTreeStreamCheck::isReadable (bytes.getData(), bytes.getSize()))
        return "the saved state does not read back";

    const auto root = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    const auto s = root.getChildWithName ("SETTINGS");

    if (! root.hasType ("KELVRA") || ! s.isValid())
        return "the saved state has no KELVRA tree with SETTINGS";

    const auto fftOrder = (int) s["fftOrder"];
    const auto speed = (int) s["speed"];
    const auto smoothing = (double) s["smoothing"];
    const auto slope = (double) s["slope"];
    const auto minDb = (double) s["minDb"];
    const auto level = (double) s["triggerLevel"];
    std::string out;

    if (fftOrder < tavrin::FftVisualizer::kMinOrder || fftOrder > tavrin::FftVisualizer::kMaxOrder)
        out += " fftOrder " + std::to_string (fftOrder);
    if (speed < 0 || speed > 2)
        out += " speed " + std::to_string (speed);
    if (! std::isfinite (smoothing) || smoothing < 0.0)
        out += " smoothing " + std::to_string (smoothing);
    if (! std::isfinite (slope))
        out += " slope";
    // Written as a negated range so NaN, for which every comparison is false, is reported too: -60
    // passes, NaN fails both tests.
    if (! (minDb >= KelvraAudioProcessor::kMinDbLowest && minDb <= KelvraAudioProcessor::kMinDbHighest))
        out += " minDb " + std::to_string (minDb);
    // The same NaN-catching form, holding triggerLevel within -1 to 1.
    if (! (level >= -1.0 && level <= 1.0))
        out += " triggerLevel " + std::to_string (level);
    return out;
}

/** One restore in a child process: a crash stays a failed case, and the peak memory of the
    restore is the child's alone. */
struct RestoreReport
{
    // Only plain values and a fixed char array, so the child can send it as raw bytes through a
    // pipe and the parent can read it back whole.
    bool loaded = false;
    bool unchanged = false;
    bool withinLimits = false;
    bool reloads = false;
    // Rise of the child's peak resident memory across the restore, in kilobytes as Linux reports
    // ru_maxrss.
    long growthKb = 0;
    // Filled with snprintf, which cuts longer messages to 159 characters and a null.
    char detail[160] {};
};

/** In the child: a fresh instance holding the valid state, then the restore under test. */
template<typename Restore>
void restoreInChild (const juce::MemoryBlock& valid, Restore& restore, RestoreReport& r)
{
    // A host of its own, created inside the child, so nothing the parent loaded is shared.
    Lv2Host host;

    if (! host.ok())
    {
        std::snprintf (r.detail, sizeof (r.detail), "%s", host.error.c_str());
        return;
    }

    // The valid state must be in place first, or "unchanged" would prove nothing.
    const auto restored = host.restoreBytes (valid.getData(), valid.getSize());
    const auto saved = host.savedBytes();
    // When this fails the other fields stay false, and runInChild fails the case on loaded before
    // any of them is looked at.
    r.loaded = restored && saved == valid;

    if (! r.loaded)
    {
        std::snprintf (r.detail, sizeof (r.detail), "the valid state did not restore");
        return;
    }

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // ru_maxrss is a peak, so the growth is how far the restore raised the highest use so far;
    // memory freed before it returns still counts.
    const auto rssBefore = usage.ru_maxrss;
    restore (host);
    getrusage (RUSAGE_SELF, &usage);
    r.growthKb = usage.ru_maxrss - rssBefore;

    const auto after = host.savedBytes();
    // Compared with the valid state as saved before, so a rejected restore must leave it exactly
    // as it was.
    r.unchanged = after == saved;
    const auto limits = settingsOutsideLimits (after);
    r.withinLimits = limits.empty();
    std::snprintf (r.detail, sizeof (r.detail), "%s", limits.c_str());

    // Whatever it now holds, a fresh instance takes it back without harm.
    Lv2Host again;
    // A second host in the same child, so a crash while reloading is caught as well.
    r.reloads = again.ok() && again.restoreBytes (after.getData(), after.getSize())
                && settingsOutsideLimits (again.savedBytes()).empty();
}

template<typename Restore>
void runInChild (const std::string& name, const juce::MemoryBlock& valid, Restore&& restore, RestoreReport& report,
                 bool& exited)
{
    // results[0] is the read end, results[1] the write end.
    int results[2];
    ASSERT_EQ (pipe (results), 0);
    const auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        close (results[0]);
        RestoreReport r;

        // An exception that leaves the plug-in ends a host: here it ends the child.
        try
        {
            restoreInChild (valid, restore, r);
        }
        catch (...)
        {
            // An exception that escapes exits with 3 rather than 0, which makes exited false in
            // the parent just as a crash does.
            _exit (3);
        }

        [[maybe_unused]] const auto written = write (results[1], &r, sizeof (r));
        // _exit skips atexit handlers and static destructors, so the child does not run the test
        // framework's teardown a second time.
        _exit (0);
    }

    // The parent closes its copy of the write end so read returns short once the child has gone
    // without writing.
    close (results[1]);
    const auto got = read (results[0], &report, sizeof (report));
    close (results[0]);
    int status = 0;
    waitpid (child, &status, 0);
    // A crash, a nonzero exit or a short report all count as the host dying.
    exited = WIFEXITED (status) && WEXITSTATUS (status) == 0 && got == (ssize_t) sizeof (report);
    // These assertions return from runInChild only, so callers check exited and report.loaded
    // themselves and skip the case.
    ASSERT_TRUE (exited) << name << ": the host died while restoring (status " << status << ")";
    ASSERT_TRUE (report.loaded) << name << ": " << report.detail;
}

std::vector<float> noise (uint32_t seed, int n)
{
    std::vector<float> out ((size_t) n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = i % 97 == 3 ? std::numeric_limits<float>::denorm_min() : dist (rng);
    return out;
}

class Lv2HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh host for each test; tests that fork reset it first.
        host = std::make_unique<Lv2Host>();
        ASSERT_TRUE (host->ok()) << host->error;
    }

    std::unique_ptr<Lv2Host> host;
};
} // namespace

TEST_F (Lv2HostTest, PublishesItsIdentityAndNoControlOfItsOwn)
{
    auto* name = lilv_plugin_get_name (host->plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Kelvra");
    lilv_node_free (name);

    auto* control = lilv_new_uri (host->world, LV2_CORE__ControlPort);
    auto* input = lilv_new_uri (host->world, LV2_CORE__InputPort);
    auto* designation = lilv_new_uri (host->world, LV2_CORE__designation);

    // The host's own switches (bypass as lv2:enabled, free-wheeling) are the only control inputs.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (host->plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (host->plugin, i);
        if (! lilv_port_is_a (host->plugin, port, control) || ! lilv_port_is_a (host->plugin, port, input))
            continue;

        // A control input without a designation yields an empty string and fails the check.
        auto* designated = lilv_port_get (host->plugin, port, designation);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (host->plugin, port));
        const std::string what = designated != nullptr ? lilv_node_as_uri (designated) : "";
        EXPECT_TRUE (what == LV2_CORE_PREFIX "enabled" || what == LV2_CORE__freeWheeling)
            << "control input " << symbol << " is not one of the host's (" << what << ")";
        lilv_node_free (designated);
    }

    lilv_node_free (control);
    lilv_node_free (input);
    lilv_node_free (designation);
}

TEST_F (Lv2HostTest, PassesAudioThroughBitForBit)
{
    struct Case
    {
        const char* name;
        bool inPlace;
        float enabled;
    };
    // With the host's bypass at 0 the output must still equal the input.
    const Case cases[] = {
        { "separate buffers", false, 1.0f },
        { "in place", true, 1.0f },
        { "bypassed by the host", false, 0.0f },
    };

    // Activated once; the three cases run back to back on the same instance, changing only
    // enabled.
    host->activate();

    for (const auto& c : cases)
    {
        host->enabled = c.enabled;

        for (uint32_t block = 0; block < 100; ++block)
        {
            // Blocks of every length up to the bound the host gave.
            const auto n = block == 0 ? kBlock : 1 + (int) ((block * 37) % kBlock);
            const auto left = noise (2 * block, n);
            const auto right = noise (2 * block + 1, n);
            std::vector<float> outLeft, outRight;
            host->run (left, right, outLeft, outRight, c.inPlace);

            // Raw bits again, so a denormal flushed to zero is a failure.
            ASSERT_EQ (std::memcmp (outLeft.data(), left.data(), sizeof (float) * (size_t) n), 0)
                << c.name << ", block " << block;
            ASSERT_EQ (std::memcmp (outRight.data(), right.data(), sizeof (float) * (size_t) n), 0)
                << c.name << ", block " << block;
        }
    }

    host->deactivate();
}

TEST_F (Lv2HostTest, SavesExactlyTheBytesTheProcessorWrites)
{
    // The state inside the LV2 string is the processor's own: a project keeps the same
    // settings and room whichever format saved it.
    const auto project = measuredProject();
    ASSERT_TRUE (host->restoreBytes (project.getData(), project.getSize()));
    // Equal bytes show the LV2 layer adds and drops nothing around the processor's state.
    EXPECT_EQ (host->savedBytes(), project);
}

TEST_F (Lv2HostTest, MeasuredRoomTrackRoundTripsThroughStateFiles)
{
    const auto project = measuredProject();
    ASSERT_TRUE (host->restoreBytes (project.getData(), project.getSize()));

    // createTempFile only picks an unused name, so the directory is made here and removed at the
    // end.
    const auto dir = juce::File::createTempFile ("kelvra-lv2-state");
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_TRUE (host->saveStateFile (dir.getChildFile ("first")));
    // Read through the state interface after the file is written, to compare with what the fresh
    // instance saves.
    const auto first = host->savedBytes();

    const auto tree = juce::ValueTree::readFromData (first.getData(), first.getSize());
    const auto track = tree.getChildWithName ("ROOM").getChildWithName ("TRACK");
    EXPECT_EQ (track["lomId"].toString(), "9007199254740993") << "the measured track must be saved";
    EXPECT_EQ (track["name"].toString(), juce::String::fromUTF8 ("Bass \xc3\xa9"));
    EXPECT_DOUBLE_EQ ((double) track["level"], -18.5);
    EXPECT_EQ ((int) tree.getChildWithName ("SETTINGS")["fftOrder"], 10);

    // A fresh instance, as after reopening the project: the state comes from the file alone.
    Lv2Host fresh;
    ASSERT_TRUE (fresh.ok()) << fresh.error;
    // The file saveStateFile wrote under first.
    ASSERT_TRUE (fresh.restoreStateFile (dir.getChildFile ("first/state.ttl")));
    ASSERT_TRUE (fresh.saveStateFile (dir.getChildFile ("second")));
    const auto second = fresh.savedBytes();

    // first equal to second shows the file carries the whole state; second equal to project shows
    // nothing drifted across the two saves.
    EXPECT_EQ (first, second);
    EXPECT_EQ (second, project);
    dir.deleteRecursively();
}

TEST_F (Lv2HostTest, HostileStatesChangeNothing)
{
    host.reset(); // every case loads the plug-in in a process of its own
    // Built in this process before any fork, so every child starts from the same valid bytes.
    const auto valid = measuredProject();

    for (const auto& c : kelvra::test::hostileStates (valid))
    {
        RestoreReport report;
        bool exited = false;
        runInChild (
            c.name, valid, [&] (Lv2Host& h) { h.restoreBytes (c.bytes.data(), c.bytes.size()); }, report, exited);
        // runInChild has already recorded the failure, and the other fields would mean nothing.
        if (! exited || ! report.loaded)
            continue;

        EXPECT_TRUE (report.unchanged) << c.name << ": the state changed";
        EXPECT_TRUE (report.withinLimits) << c.name << ":" << report.detail;
        EXPECT_LT (report.growthKb, kMaxRestoreGrowthKb) << c.name;
    }
}

TEST_F (Lv2HostTest, CraftedStateStringsChangeNothing)
{
    host.reset();
    const auto valid = measuredProject();
    const auto text = encodedState (valid.getData(), valid.getSize());
    // body is the dot and characters of a real encoding, so the count cases below vary only the
    // number before it.
    const auto body = text.substr (text.find ('.'));

    // JUCE allocates whatever count the text claims before it reads a character.
    struct Case
    {
        const char* name;
        std::string turtle;
    };
    // Each case must leave the valid state in place; limits are not checked because nothing should
    // have changed.
    const Case cases[] = {
        { "negative count", stateTurtle ("-1" + body) },
        { "count of 2^32 - 1, which JUCE reads as -1", stateTurtle ("4294967295" + body) },
        { "count of 2 GB", stateTurtle ("2147483647" + body) },
        { "count of twenty digits", stateTurtle ("18446744073709551615" + body) },
        { "no dot", stateTurtle ("AAAAAAAA") },
        { "empty", stateTurtle ("") },
        { "count without characters", stateTurtle ("277.") },
        { "cut short", stateTurtle (text.substr (0, text.size() / 2)) },
        { "outside the alphabet", stateTurtle (text.substr (0, 20) + "\xc3\xa9 =" + text.substr (24)) },
        { "an integer, not a string", stateTurtle ("5", "http://www.w3.org/2001/XMLSchema#int") },
    };

    for (const auto& c : cases)
    {
        RestoreReport report;
        bool exited = false;
        runInChild (
            c.name, valid, [&] (Lv2Host& h) { h.restoreTurtle (c.turtle); }, report, exited);
        if (! exited || ! report.loaded)
            continue;

        EXPECT_TRUE (report.unchanged) << c.name << ": the state changed";
        EXPECT_LT (report.growthKb, kMaxRestoreGrowthKb) << c.name;
    }
}

TEST_F (Lv2HostTest, FuzzSeedsKeepTheSettingsWithinTheirLimits)
{
    host.reset();
    const auto valid = measuredProject();
    // Every file in the fuzzer's seed corpus under the test source directory; an empty directory
    // fails the test.
    const auto seeds =
        juce::File (KELVRA_TEST_SOURCE_DIR "/fuzz/corpus/SetStateFuzzer").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (seeds.isEmpty());

    for (const auto& seed : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seed.loadFileAsData (bytes));
        const auto name = seed.getFileName().toStdString();

        RestoreReport report;
        bool exited = false;
        runInChild (
            name, valid, [&] (Lv2Host& h) { h.restoreBytes (bytes.getData(), bytes.getSize()); }, report, exited);
        if (! exited || ! report.loaded)
            continue;

        // Seeds may be valid states, so unlike the hostile cases a change is allowed; only the
        // limits, a reload into a fresh instance and memory are checked.
        EXPECT_TRUE (report.withinLimits) << name << ":" << report.detail;
        EXPECT_TRUE (report.reloads) << name << ": what it saved does not restore into a fresh instance";
        EXPECT_LT (report.growthKb, kMaxRestoreGrowthKb) << name;
    }
}

TEST_F (Lv2HostTest, DestroyedWhileTheRestoredRoomReachesTheStore)
{
    // JUCE's message thread takes the restored room to the store a moment after the restore
    // returns, and an LV2 host destroys the plug-in on its own thread: destroying it at any
    // point of that moment must be safe. (Before the fix, this crashed most runs.)
    host.reset();
    const auto valid = measuredProject();
    constexpr int kRounds = 600;
    constexpr int kLongestWaitUs = 3000;

    for (int round = 0; round < kRounds; ++round)
    {
        Lv2Host plugin;
        ASSERT_TRUE (plugin.ok()) << plugin.error;
        ASSERT_TRUE (plugin.restoreBytes (valid.getData(), valid.getSize()));
        // Waits of 0, 37, 74 microseconds and on, wrapping after 2997 to 34, so destruction lands
        // at many points after the restore; plugin is destroyed as the loop body ends.
        std::this_thread::sleep_for (std::chrono::microseconds ((round * 37) % kLongestWaitUs));
    }
}
