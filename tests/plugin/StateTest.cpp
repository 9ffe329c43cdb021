/*
 * Exercises KelvraAudioProcessor's persisted state. getStateInformation writes a KELVRA tree with
 * a version and SETTINGS and ROOM children. setStateInformation reads such a tree back, converting
 * and limiting each setting and restoring only the parts the tree holds. A restore off the message
 * thread hands the room to roomStore later, but a save in between still returns the restored room,
 * and a queued hand-over must not touch a destroyed processor. Hostile, null and negative-sized
 * input must leave the saved state unchanged, within time and memory ceilings measured in forked
 * child processes.
 */
#include "MessagePump.h"
#include "plugin/ScopeProcessor.h"
#include "plugin/ValueTreeStreamCheck.h"
#include "support/HostileStates.h"
#include "support/StateBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using kelvra::test::hostileStates;
using kelvra::test::readTree;
using kelvra::test::roomWithTracks;
using kelvra::test::settingsWith;
using kelvra::test::StateBytes;
using kelvra::test::stateTree;
using kelvra::test::treeBytes;
using kelvra::test::treeBytesOf;

// Ceilings for one hostile restore: wall time in milliseconds, and growth of the peak resident
// size, compared against the raw difference of two ru_maxrss readings.
constexpr double kMaxRestoreMs = 100.0;
constexpr long kMaxRestoreGrowthKb = 20 * 1024;

// Returns a fresh block holding the processor's saved stream.
juce::MemoryBlock saved (KelvraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (KelvraAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

/** Every setting of the state, as one comparable record. */
struct Settings
{
    int fftOrder, speed, refGenre;
    float smoothing, slope, minDb, maxDb, triggerLevel;
    bool peakHold, trigger;

    static Settings of (const KelvraAudioProcessor& p)
    {
        const auto& f = p.fftVisualizer;
        return { f.fftOrder.load(), f.speed.load(), f.refGenre.load(), f.smoothing.load(), f.slope.load(), f.minDb.load(),
                 f.maxDb.load(), p.waveformCapture.triggerLevel.load(), f.peakHold.load(), p.waveformCapture.triggerEnabled.load() };
    }

    bool operator== (const Settings& o) const
    {
        return fftOrder == o.fftOrder && speed == o.speed && refGenre == o.refGenre && smoothing == o.smoothing
            && slope == o.slope && minDb == o.minDb && maxDb == o.maxDb && triggerLevel == o.triggerLevel
            && peakHold == o.peakHold && trigger == o.trigger;
    }
};
}

TEST (PersistedState, FreshProcessorSavesTheDefaultTree)
{
    KelvraAudioProcessor processor;
    const auto root = readTree (saved (processor));

    // The root must be KELVRA with an integer version of 1 and exactly two children, SETTINGS
    // first and ROOM second.
    ASSERT_TRUE (root.hasType ("KELVRA"));
    EXPECT_TRUE (root["version"].isInt());
    EXPECT_EQ ((int) root["version"], 1);
    ASSERT_EQ (root.getNumChildren(), 2);

    const auto settings = root.getChild (0);
    ASSERT_TRUE (settings.hasType ("SETTINGS"));

    // Each entry pairs a property with its default value and a var member function that checks the
    // stored type, called through the member pointer below.
    struct Expected { const char* name; juce::var value; bool (juce::var::*isType)() const noexcept; };
    const Expected expected[] = {
        { "fftOrder", 12, &juce::var::isInt },
        { "speed", 1, &juce::var::isInt },
        { "smoothing", 1.0 / 6.0, &juce::var::isDouble },
        { "slope", 4.5, &juce::var::isDouble },
        { "minDb", -90.0, &juce::var::isDouble },
        { "peakHold", true, &juce::var::isBool },
        { "refGenre", -1, &juce::var::isInt },
        { "trigger", true, &juce::var::isBool },
        { "triggerLevel", 0.0, &juce::var::isDouble },
    };

    // Properties are checked by index, so the saved SETTINGS must hold exactly these nine in this
    // order, not merely the same names.
    ASSERT_EQ (settings.getNumProperties(), (int) std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        const auto& e = expected[i];
        EXPECT_EQ (settings.getPropertyName (i).toString(), e.name) << "property " << i << " in the table's order";
        const auto& value = settings[e.name];
        EXPECT_TRUE ((value.*e.isType)()) << e.name;
        // Bools compare as 1 or 0 through the double conversion, and the tolerance covers the
        // float rounding of values such as 1/6.
        EXPECT_NEAR ((double) value, (double) e.value, 1.0e-6) << e.name;
    }

    // A fresh room holds one property, its version, and no children.
    const auto room = root.getChild (1);
    EXPECT_TRUE (room.hasType ("ROOM"));
    EXPECT_EQ ((int) room["version"], 1);
    EXPECT_EQ (room.getNumProperties(), 1);
    EXPECT_EQ (room.getNumChildren(), 0);
}

TEST (PersistedState, SaveReplacesTheBlockWithExactlyTheStream)
{
    KelvraAudioProcessor processor;
    const auto expected = saved (processor);

    // The block starts with 100000 bytes of 0xab, far more than the saved stream. Equality
    // therefore shows that saving replaces the whole content, neither appending nor overwriting
    // only the start.
    juce::MemoryBlock block (100000);
    block.fillWith (0xab);
    processor.getStateInformation (block);
    EXPECT_EQ (block, expected);
}

TEST (PersistedState, RestoredSettingsAreConvertedAndLimited)
{
    // One restored value, a reader for the setting it lands in, and the value expected there
    // within 1e-6.
    struct Case
    {
        const char* name;
        juce::var value;
        std::function<double (const KelvraAudioProcessor&)> read;
        double expected;
    };

    const auto fftOrder = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.fftOrder.load(); };
    const auto speed = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.speed.load(); };
    const auto smoothing = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.smoothing.load(); };
    const auto slope = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.slope.load(); };
    const auto minDb = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.minDb.load(); };
    const auto peakHold = [] (const KelvraAudioProcessor& p) { return p.fftVisualizer.peakHold.load() ? 1.0 : 0.0; };
    const auto refGenre = [] (const KelvraAudioProcessor& p) { return (double) p.fftVisualizer.refGenre.load(); };
    const auto trigger = [] (const KelvraAudioProcessor& p) { return p.waveformCapture.triggerEnabled.load() ? 1.0 : 0.0; };
    const auto triggerLevel = [] (const KelvraAudioProcessor& p) { return (double) p.waveformCapture.triggerLevel.load(); };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // fftOrder is limited to 10..12, speed to 0..2, smoothing to at least 0, minDb to -240..-1 and
    // triggerLevel to -1..1; slope and refGenre pass unlimited. A non-finite value leaves the
    // setting as it was, and so does a float setting beyond float range: 1.0e300 keeps smoothing
    // at 1/6, while speed limits -1.0e300 to 0.
    const Case cases[] = {
        { "fftOrder", 9, fftOrder, 10 },
        { "fftOrder", 13, fftOrder, 12 },
        { "fftOrder", 11, fftOrder, 11 },
        { "fftOrder", 10.9, fftOrder, 10 },                 // converted as juce::var converts: truncated
        { "fftOrder", "11", fftOrder, 11 },
        { "fftOrder", (juce::int64) 1 << 40, fftOrder, 12 },
        { "fftOrder", 1.0e300, fftOrder, 12 },
        { "fftOrder", nan, fftOrder, 12 },                  // not a number: the setting stays
        { "speed", -1, speed, 0 },
        { "speed", 7, speed, 2 },
        { "speed", -1.0e300, speed, 0 },
        { "smoothing", -0.5, smoothing, 0 },
        { "smoothing", 0.5, smoothing, 0.5 },
        { "smoothing", nan, smoothing, 1.0 / 6.0 },
        { "smoothing", 1.0e300, smoothing, 1.0 / 6.0 },     // beyond float: not a float number
        { "slope", -3.0, slope, -3.0 },
        { "slope", 100.0, slope, 100.0 },                   // not limited
        { "slope", inf, slope, 4.5 },
        { "minDb", -60.0, minDb, -60.0 },
        { "minDb", -1.0e30, minDb, -240.0 },
        { "minDb", 12.0, minDb, -1.0 },
        { "minDb", -inf, minDb, -90.0 },
        { "peakHold", false, peakHold, 0 },
        { "peakHold", 0, peakHold, 0 },
        { "peakHold", nan, peakHold, 1 },
        { "refGenre", 3, refGenre, 3 },
        { "refGenre", 99, refGenre, 99 },                   // not limited; the view ignores unknown genres
        { "refGenre", nan, refGenre, -1 },
        { "trigger", false, trigger, 0 },
        { "triggerLevel", 2.5, triggerLevel, 1.0 },
        { "triggerLevel", -3.0, triggerLevel, -1.0 },
        { "triggerLevel", 0.25, triggerLevel, 0.25 },
        { "triggerLevel", nan, triggerLevel, 0.0 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh processor, so the defaults are the baseline for both the
        // checked setting and the rest.
        KelvraAudioProcessor processor;
        const auto before = Settings::of (processor);
        // The tree carries only this one setting and an empty room.
        restore (processor, treeBytes (stateTree (settingsWith (c.name, c.value), {})));
        EXPECT_NEAR (c.read (processor), c.expected, 1.0e-6) << c.name << " = " << c.value.toString();

        // Nothing else moves (minDb also sets maxDb back to 0, which it already is here).
        auto after = Settings::of (processor);
        // Copying the named field from the result takes it out of the comparison, so any other
        // setting that moved fails the case.
        auto expectedRest = before;
        if (std::string (c.name) == "fftOrder") expectedRest.fftOrder = after.fftOrder;
        if (std::string (c.name) == "speed") expectedRest.speed = after.speed;
        if (std::string (c.name) == "smoothing") expectedRest.smoothing = after.smoothing;
        if (std::string (c.name) == "slope") expectedRest.slope = after.slope;
        if (std::string (c.name) == "minDb") expectedRest.minDb = after.minDb;
        if (std::string (c.name) == "peakHold") expectedRest.peakHold = after.peakHold;
        if (std::string (c.name) == "refGenre") expectedRest.refGenre = after.refGenre;
        if (std::string (c.name) == "trigger") expectedRest.trigger = after.trigger;
        if (std::string (c.name) == "triggerLevel") expectedRest.triggerLevel = after.triggerLevel;
        EXPECT_TRUE (after == expectedRest) << c.name << ": only this setting changes";
    }
}

TEST (PersistedState, RestoringMinDbSetsMaxDbBackToZero)
{
    KelvraAudioProcessor processor;
    // A non-zero maxDb beforehand makes the reset to 0 visible; with the default it would already
    // be 0.
    processor.fftVisualizer.maxDb = -12.0f;
    restore (processor, treeBytes (stateTree (settingsWith ("minDb", -60.0), {})));
    EXPECT_EQ (processor.fftVisualizer.minDb.load(), -60.0f);
    EXPECT_EQ (processor.fftVisualizer.maxDb.load(), 0.0f);
}

TEST (PersistedState, PartialTreesRestoreWhatTheyHold)
{
    const auto room = roomWithTracks();

    {
        KelvraAudioProcessor processor;
        const auto roomBefore = readTree (saved (processor)).getChildWithName ("ROOM");
        // A tree without ROOM changes the speed, and the saved room must match the one from
        // before.
        restore (processor, treeBytes (stateTree (settingsWith ("speed", 2), {})));
        EXPECT_EQ (processor.fftVisualizer.speed.load(), 2);
        EXPECT_TRUE (readTree (saved (processor)).getChildWithName ("ROOM").isEquivalentTo (roomBefore))
            << "without ROOM the room stays";
    }

    {
        KelvraAudioProcessor processor;
        const auto before = Settings::of (processor);
        // A tree without SETTINGS keeps every default and brings in the room it holds.
        restore (processor, treeBytes (stateTree ({}, room)));
        EXPECT_TRUE (Settings::of (processor) == before) << "without SETTINGS the settings stay";
        EXPECT_TRUE (readTree (saved (processor)).getChildWithName ("ROOM").isEquivalentTo (room));
    }
}

TEST (PersistedState, ValidTreeWithEveryValueTypeRoundTrips)
{
    // The array nests another array and mixes int, int64, bools, double, string, binary, void and
    // undefined, so every value type appears both as a property and inside arrays.
    juce::Array<juce::var> inner { 1, juce::var(), juce::var::undefined(), "x" };
    juce::Array<juce::var> array { 7, (juce::int64) -5000000000LL, true, false, 2.5, juce::String::fromUTF8 ("\xe2\x82\xac uro"),
                                   juce::var (inner), juce::var (juce::MemoryBlock ("\x00\x01\x02", 3)), juce::var() };

    auto room = roomWithTracks();
    juce::ValueTree extra ("EXTRA");
    extra.setProperty ("int", 42, nullptr);
    extra.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    extra.setProperty ("boolTrue", true, nullptr);
    extra.setProperty ("boolFalse", false, nullptr);
    extra.setProperty ("double", -1.0e-300, nullptr);
    extra.setProperty ("string", juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 and more"), nullptr);
    extra.setProperty ("emptyString", "", nullptr);
    extra.setProperty ("array", array, nullptr);
    extra.setProperty ("emptyArray", juce::Array<juce::var>(), nullptr);
    extra.setProperty ("binary", juce::MemoryBlock (5000), nullptr);
    extra.setProperty ("emptyBinary", juce::MemoryBlock(), nullptr);
    extra.setProperty ("undefined", juce::var::undefined(), nullptr);
    extra.setProperty ("void", juce::var(), nullptr);
    extra.appendChild (juce::ValueTree ("LEAF"), nullptr);
    room.appendChild (extra, nullptr);

    juce::ValueTree settings ("SETTINGS");
    settings.setProperty ("fftOrder", 11, nullptr);
    settings.setProperty ("triggerLevel", -0.5, nullptr);
    const auto state = treeBytes (stateTree (settings, room));

    // The checker must accept this stream, otherwise the restore below would refuse it and the
    // round trip would test nothing.
    ASSERT_TRUE (ValueTreeStreamCheck::isReadable (state.getData(), state.getSize()));

    // Restored from a host thread and saved at once: the room comes back as the project held
    // it, before the room store has read (and normalised) it.
    KelvraAudioProcessor processor;
    juce::MemoryBlock again;
    // Restore and save run on a thread that is not the message thread, so the save comes before
    // any queued hand-over to the room store.
    std::thread host ([&]
    {
        restore (processor, state);
        processor.getStateInformation (again);
    });
    host.join();
    // The settings take effect at once even though the room is deferred.
    EXPECT_EQ (processor.fftVisualizer.fftOrder.load(), 11);
    EXPECT_EQ (processor.waveformCapture.triggerLevel.load(), -0.5f);

    const auto restoredRoom = readTree (again).getChildWithName ("ROOM");
    EXPECT_TRUE (restoredRoom.isEquivalentTo (room));
    // JUCE's own reader turns undefined into void; apart from that the room travels byte for byte.
    EXPECT_EQ (treeBytes (restoredRoom), treeBytes (readTree (treeBytes (room))));
}

TEST (PersistedState, SaveRestoreOnAnotherThreadAndSaveAgainCarryTheSameRoom)
{
    KelvraAudioProcessor original;
    // Gives the original a non-default speed and a room with tracks before its stream is taken.
    restore (original, treeBytes (stateTree (settingsWith ("speed", 0), roomWithTracks())));
    const auto first = saved (original);

    KelvraAudioProcessor restored;
    juce::MemoryBlock second;
    std::thread host ([&]
    {
        restore (restored, first);
        restored.getStateInformation (second);   // at once, before the store has seen the restore
    });
    host.join();

    // The save taken straight after an off-thread restore returns the restored bytes unchanged.
    EXPECT_EQ (second, first);
    EXPECT_EQ (restored.roomStore.toState().getNumChildren(), 0) << "the store takes the room on the message thread";

    // Running the message loop lets the queued hand-over reach the store.
    kelvra::pumpFor (50);
    EXPECT_TRUE (restored.roomStore.toState().isEquivalentTo (roomWithTracks()));
    EXPECT_EQ (saved (restored), first) << "and re-serialising the store gives the same bytes";
}

TEST (PersistedState, RestoreOnTheMessageThreadReachesTheStoreBeforeReturning)
{
    KelvraAudioProcessor processor;
    // Called from the test's own thread, which this test treats as the message thread, the restore
    // delivers the room to the store without pumping.
    restore (processor, treeBytes (stateTree ({}, roomWithTracks())));
    EXPECT_TRUE (processor.roomStore.toState().isEquivalentTo (roomWithTracks()));
}

TEST (PersistedState, DeferredRestoreAfterTheProcessorIsGoneDoesNothing)
{
    const auto state = treeBytes (stateTree ({}, roomWithTracks()));

    // The processor lives in storage of the test's own, so whatever the queued restore does
    // after destruction stays visible there.
    constexpr auto size = sizeof (KelvraAudioProcessor);
    // Aligned raw storage, filled by placement new and emptied by an explicit destructor call, so
    // the bytes outlive the object and can be inspected afterwards.
    const auto alignment = std::align_val_t (alignof (KelvraAudioProcessor));
    auto* storage = static_cast<unsigned char*> (::operator new (size, alignment));
    auto* processor = new (storage) KelvraAudioProcessor();
    // The alive flag is copied out before destruction, so it can still be read afterwards to see
    // that it turned false.
    const auto alive = processor->alive;

    std::thread host ([&] { restore (*processor, state); });
    host.join();

    processor->~KelvraAudioProcessor();
    // Zeroing the storage after destruction means any write by the late hand-over shows up as a
    // non-zero byte below.
    std::memset (storage, 0, size);

    // Gives the hand-over queued by the off-thread restore its chance to run after the processor
    // is gone.
    kelvra::pumpFor (50);

    EXPECT_FALSE (alive->load());
    EXPECT_EQ (std::count (storage, storage + size, 0), (std::ptrdiff_t) size) << "the queued restore touched the processor";
    ::operator delete (storage, alignment);
}

TEST (PersistedState, HostileStatesChangeNothingQuicklyAndInLittleMemory)
{
    KelvraAudioProcessor reference;
    restore (reference, treeBytes (stateTree (settingsWith ("speed", 0), roomWithTracks())));
    const auto valid = saved (reference);

    // Every hostile case is derived from this valid stream.
    const auto cases = hostileStates (valid);

    for (const auto& c : cases)
    {
        // Each case runs in a child process of its own: a crash stays a failed case, and the
        // peak memory of the call is the child's alone.
        int results[2];
        // The pipe carries the child's report to the parent. Each side closes the end it does not
        // use, so if the child dies the parent's read returns early instead of blocking.
        ASSERT_EQ (pipe (results), 0);
        const auto child = fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            close (results[0]);
            KelvraAudioProcessor processor;
            // The child first restores the valid state, so "unchanged" means the hostile bytes
            // left that state alone, not merely the defaults.
            restore (processor, valid);
            const auto before = saved (processor);

            rusage usage {};
            getrusage (RUSAGE_SELF, &usage);
            // ru_maxrss is a peak, so the difference is how far this one call raised the child's
            // highest resident size.
            const auto rssBefore = usage.ru_maxrss;
            const auto start = std::chrono::steady_clock::now();
            processor.setStateInformation (c.bytes.data(), (int) c.bytes.size());
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            getrusage (RUSAGE_SELF, &usage);

            // Both ends declare the same struct layout, so the raw bytes written here read back
            // field for field in the parent.
            struct { double ms; long growthKb; bool unchanged; } report { ms, usage.ru_maxrss - rssBefore, saved (processor) == before };
            [[maybe_unused]] const auto written = write (results[1], &report, sizeof (report));
            // _exit ends the child without atexit handlers or static destructors, so only the
            // measured call runs in it.
            _exit (0);
        }

        close (results[1]);
        struct { double ms; long growthKb; bool unchanged; } report {};
        const auto got = read (results[0], &report, sizeof (report));
        close (results[0]);
        int status = 0;
        waitpid (child, &status, 0);

        // A crash or non-zero exit fails the case before the report is trusted, and a short read
        // means the child never wrote one.
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << c.name << ": the restore crashed";
        ASSERT_EQ (got, (ssize_t) sizeof (report)) << c.name;
        EXPECT_TRUE (report.unchanged) << c.name << ": the state changed";
        EXPECT_LT (report.ms, kMaxRestoreMs) << c.name;
        EXPECT_LT (report.growthKb, kMaxRestoreGrowthKb) << c.name;
    }
}

TEST (PersistedState, NullOrNegativeSizedDataIsIgnored)
{
    KelvraAudioProcessor processor;
    const auto before = saved (processor);
    const auto valid = treeBytes (stateTree (settingsWith ("speed", 2), {}));

    // Null data, a negative size and a zero size must each be ignored.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.getData(), -5);
    processor.setStateInformation (valid.getData(), 0);
    EXPECT_EQ (saved (processor), before);
}

TEST (PersistedState, FuzzSeedsAreWhatTheyClaimToBe)
{
    // The fuzzer's seed files live under the source tree named by KELVRA_TEST_SOURCE_DIR.
    const juce::File seeds (KELVRA_TEST_SOURCE_DIR "/fuzz/corpus/SetStateFuzzer");

    struct Case { const char* file; bool readable; };
    // Each seed is paired with whether the checker must accept it: valid streams first, then
    // malformed ones.
    const Case cases[] = {
        { "fresh.bin", true }, { "settings-and-room.bin", true }, { "every-value-type.bin", true },
        { "out-of-range-settings.bin", true }, { "another-plugin.bin", true },
        { "truncated.bin", false }, { "too-deep.bin", false }, { "array-claims-1e8.bin", false },
        { "regression-overlong-name.bin", false },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seeds.getChildFile (c.file).loadFileAsData (bytes)) << c.file;
        EXPECT_EQ (ValueTreeStreamCheck::isReadable (bytes.getData(), bytes.getSize()), c.readable) << c.file;
    }

    juce::MemoryBlock fresh;
    seeds.getChildFile ("fresh.bin").loadFileAsData (fresh);
    KelvraAudioProcessor processor;
    // fresh.bin must equal a default processor's save byte for byte.
    EXPECT_EQ (fresh, saved (processor)) << "the seed generator writes the format the processor writes";
}
