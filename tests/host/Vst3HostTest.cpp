/*
 * Loads the built VST3 bundle through JUCE's VST3 hosting and checks what a host sees: the
 * plug-in's description, its bus layout and parameters, bit-for-bit pass-through of random audio
 * with denormals in it, and a state round trip into a second instance. SetUp finds the bundle's
 * single description before each test, and createInstance builds new instances from it at kRate
 * and kBlock. hostStateFor and componentStateIn wrap and unwrap the plug-in's own state in the XML
 * form the JUCE host keeps. The last test reads the process's memory map to see whether the loaded
 * plug-in brought FFTW with it.
 */
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

namespace
{
// Every instance is created and prepared at this rate and block size, and randomBlock fills
// exactly kBlock samples, so the two must agree.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Loads a fresh instance of the bundle named by KELVRA_VST3_BUNDLE. */
class Vst3Host : public ::testing::Test
{
protected:
    // Runs before each test: a missing variable, a missing bundle, or a bundle holding other than
    // one plug-in fails the test here, before createInstance is ever reached.
    void SetUp() override
    {
        const auto* path = std::getenv ("KELVRA_VST3_BUNDLE");
        ASSERT_NE (path, nullptr) << "KELVRA_VST3_BUNDLE is not set";
        bundle = juce::File (path);
        ASSERT_TRUE (bundle.exists()) << "no bundle at " << path;

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1) << "the bundle should hold exactly one plug-in";
        // Copied out because found owns its descriptions and deletes them when SetUp returns.
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        // A null result fails the calling test but is still returned, so each caller asserts on it
        // before use.
        auto instance = format.createInstanceFromDescription (description, kRate, kBlock, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::File bundle;
    juce::PluginDescription description;
};

/** JUCE's VST3 host keeps a plug-in's state as XML around the plug-in's own component state. */
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    // The component state travels as base64 text in an IComponent child, which is the child
    // componentStateIn looks for.
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}

juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    // Any step that finds nothing, whether unreadable binary or no IComponent child, leaves the
    // block empty, which later reads as an invalid tree.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

juce::AudioBuffer<float> randomBlock (uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample (c, i, i % 97 == 3 ? std::numeric_limits<float>::denorm_min() : dist (rng));
    return buffer;
}
}

TEST_F (Vst3Host, PublishesItsIdentity)
{
    // These fields come from the scan in SetUp; this test creates no instance.
    EXPECT_EQ (description.name, "Kelvra");
    EXPECT_EQ (description.manufacturerName, "Tavrin");
    EXPECT_EQ (description.version, "0.9.0");
    EXPECT_TRUE (description.category.startsWith ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (Vst3Host, HasOneStereoBusEachWayAndNoParameters)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelCountOfBus (true, 0), 2);
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
    // VST3 hosts require a bypass parameter, which JUCE's wrapper adds; Kelvra declares none.
    const auto& parameters = instance->getParameters();
    // At most one parameter, and if there is one it must be the wrapper's bypass.
    ASSERT_LE (parameters.size(), 1);
    if (! parameters.isEmpty())
        EXPECT_EQ (parameters[0], instance->getBypassParameter()) << parameters[0]->getName (64);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_F (Vst3Host, PassesAudioThroughBitForBit)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (kRate, kBlock);

    for (uint32_t block = 0; block < 200; ++block)
    {
        auto buffer = randomBlock (block);
        // Taken before processBlock, which overwrites buffer in place.
        const auto original = buffer;
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * kBlock), 0)
                << "channel " << c << " of block " << block;
    }

    instance->releaseResources();
}

TEST_F (Vst3Host, StateRoundTripsByteForByteIntoAFreshInstance)
{
    // A project saved with settings off their defaults and one measured track in The Room.
    juce::ValueTree project ("KELVRA");
    project.setProperty ("version", 1, nullptr);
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
    project.appendChild (settings, nullptr);
    juce::ValueTree room ("ROOM");
    room.setProperty ("version", 1, nullptr);
    juce::ValueTree track ("TRACK");
    track.setProperty ("lomId", "9007199254740993", nullptr);
    track.setProperty ("index", 3, nullptr);
    track.setProperty ("name", "Bass", nullptr);
    track.setProperty ("level", -18.5, nullptr);
    track.setProperty ("centroid", 140.0, nullptr);
    track.setProperty ("low", 45.0, nullptr);
    track.setProperty ("high", 900.0, nullptr);
    track.setProperty ("stereo", true, nullptr);
    track.setProperty ("corr", 0.9, nullptr);
    track.setProperty ("balance", -0.1, nullptr);
    track.setProperty ("at", "1765000000000", nullptr);
    room.appendChild (track, nullptr);
    project.appendChild (room, nullptr);
    juce::MemoryBlock projectBytes;
    {
        juce::MemoryOutputStream stream (projectBytes, false);
        project.writeToStream (stream);
    }

    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    // setStateInformation on a hosted VST3 instance takes the host's wrapped form, so the raw
    // project tree is wrapped first.
    const auto restored = hostStateFor (projectBytes);
    first->setStateInformation (restored.getData(), (int) restored.getSize());
    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    // Comes back empty if the save is not in the wrapped form, and the assertion below then
    // reports that no tree was saved.
    const auto component = componentStateIn (saved);
    const auto reread = juce::ValueTree::readFromData (component.getData(), component.getSize());
    ASSERT_TRUE (reread.hasType ("KELVRA")) << "the plug-in saved no KELVRA tree";
    const auto savedSettings = reread.getChildWithName ("SETTINGS");
    EXPECT_EQ ((int) savedSettings["fftOrder"], 10);
    EXPECT_EQ ((int) savedSettings["refGenre"], 2);
    EXPECT_FALSE ((bool) savedSettings["peakHold"]);
    EXPECT_NEAR ((double) savedSettings["triggerLevel"], 0.25, 1.0e-6);
    const auto savedTrack = reread.getChildWithName ("ROOM").getChildWithName ("TRACK");
    EXPECT_EQ (savedTrack["lomId"].toString(), "9007199254740993") << "the measured track must survive";
    EXPECT_EQ (savedTrack["name"].toString(), "Bass");

    // A second instance that never saw the first shows the saved bytes alone carry the whole
    // state.
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);

    // Equal bytes mean a restore followed by a save changes nothing, so reopening and saving a
    // project leaves it as it was.
    EXPECT_EQ (saved, again);
}

TEST_F (Vst3Host, LoadedPluginRunsItsSpectrumOnFftw)
{
    // This host links no FFTW of its own: finding it mapped means the plug-in brought it.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (kRate, kBlock);

    // Linux lists every file mapped into this process here, shared libraries included.
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    bool found = false;
    while (std::getline (maps, line))
        found = found || line.find ("libfftw3f") != std::string::npos;
    EXPECT_TRUE (found);
}
