#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Loads a fresh instance of the bundle named by KELVRA_VST3_BUNDLE. */
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* path = std::getenv ("KELVRA_VST3_BUNDLE");
        ASSERT_NE (path, nullptr) << "KELVRA_VST3_BUNDLE is not set";
        bundle = juce::File (path);
        ASSERT_TRUE (bundle.exists()) << "no bundle at " << path;

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1) << "the bundle should hold exactly one plug-in";
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, kRate, kBlock, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::File bundle;
    juce::PluginDescription description;
};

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
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);

    EXPECT_EQ (saved, again);
}

TEST_F (Vst3Host, LoadedPluginRunsItsSpectrumOnFftw)
{
    // This host links no FFTW of its own: finding it mapped means the plug-in brought it.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (kRate, kBlock);

    std::ifstream maps ("/proc/self/maps");
    std::string line;
    bool found = false;
    while (std::getline (maps, line))
        found = found || line.find ("libfftw3f") != std::string::npos;
    EXPECT_TRUE (found);
}
