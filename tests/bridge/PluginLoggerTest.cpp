/*
 * Tests the shared logger singleton through its public calls: it keeps only the newest 50 entries
 * in order, holds each entry's data by reference, cuts messages to 500 characters, stamps entries
 * in local time with the offset in force, and keeps entries whole under concurrent logging. Every
 * test starts and ends with an empty log because the fixture clears the singleton, so entry counts
 * and back() lookups are exact. ScopedTimeZone changes TZ and calls tzset so the C library's
 * local-time conversion follows the chosen zone. It restores the earlier setting when it goes out
 * of scope.
 */
#include "bridge/PluginLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
using tavrin::PluginLogger;

/** Sets TZ for the test process and restores it afterwards. */
class ScopedTimeZone
{
public:
    // Saves any current TZ, overwrites it with the given rule and calls tzset, which makes
    // local-time functions read the new value.
    explicit ScopedTimeZone (const char* zone)
    {
        // The pointer from getenv may be changed by the setenv below, so its text is copied into
        // previous first.
        if (const auto* old = std::getenv ("TZ"))
        {
            previous = old;
            // Separates a TZ that had a value from one that was unset, so the destructor can put
            // back exactly what it found.
            hadPrevious = true;
        }

        ::setenv ("TZ", zone, 1);
        ::tzset();
    }

    // Puts back the saved TZ, or removes it if none was set, and calls tzset again so later tests
    // see the process's own zone.
    ~ScopedTimeZone()
    {
        if (hadPrevious)
            ::setenv ("TZ", previous.c_str(), 1);
        else
            ::unsetenv ("TZ");

        ::tzset();
    }

private:
    std::string previous;
    bool hadPrevious = false;
};

// Clearing in both SetUp and TearDown keeps one test's entries from reaching the next through the
// singleton.
class PluginLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { PluginLogger::instance().clear(); }
    void TearDown() override { PluginLogger::instance().clear(); }
};

// The var holds the new DynamicObject by reference count, so copies of it point at the same
// object; DataIsSharedNotCopied depends on that.
juce::var dataWith (int n)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("n", n);
    return juce::var (o);
}
} // namespace

TEST_F (PluginLoggerTest, FiftyOneEntriesLeaveTheLastFiftyInOrder)
{
    // Odd i are logged as WARNING and even i as INFO; 51 entries is one more than are kept, so
    // entry 1 must be dropped.
    for (int i = 1; i <= 51; ++i)
        PluginLogger::instance().log (i % 2 == 0 ? "INFO" : "WARNING", "entry " + juce::String (i), dataWith (i));

    const auto entries = PluginLogger::instance().getEntries();
    ASSERT_EQ (entries.size(), 50u);

    for (int i = 2; i <= 51; ++i)
    {
        // Entry i sits at index i - 2, so entry 2 is at 0 and entry 51 is at 49.
        const auto& entry = entries[(size_t) i - 2];
        EXPECT_EQ (entry.message, "entry " + juce::String (i));
        EXPECT_EQ (entry.level, i % 2 == 0 ? "INFO" : "WARNING");
        EXPECT_EQ ((int) entry.data["n"], i);
    }
}

TEST_F (PluginLoggerTest, DataIsSharedNotCopied)
{
    auto data = dataWith (1);
    PluginLogger::instance().warning ("shared", data);
    // Changing the object after logging must show in the stored entry, so the logger keeps the
    // same object and not a copy.
    data.getDynamicObject()->setProperty ("later", true);

    const auto entries = PluginLogger::instance().getEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].level, "WARNING");
    EXPECT_TRUE ((bool) entries[0].data["later"]);
}

struct CutCase
{
    const char* name;
    juce::String message;
    juce::String stored;
};

TEST_F (PluginLoggerTest, MessagesAreCutToTheirFirst500Characters)
{
    // Builds a string of n copies of the piece, read as UTF-8.
    const auto letters = [] (const char* piece, int n) { return juce::String::repeatedString (juce::String::fromUTF8 (piece), n); };

    // Covers lengths above, at and below the limit, an empty message and multi-byte characters,
    // which must be counted as characters.
    const std::vector<CutCase> cases {
        { "600 characters", letters ("a", 600), letters ("a", 500) },
        { "exactly 500", letters ("b", 500), letters ("b", 500) },
        { "499", letters ("c", 499), letters ("c", 499) },
        { "600 two-byte characters: counted as characters, not bytes", letters ("\xc3\xa9", 600), letters ("\xc3\xa9", 500) },
        { "empty", {}, {} },
    };

    for (const auto& c : cases)
    {
        PluginLogger::instance().log ("INFO", c.message);
        // Each case logs one more entry, so back() is the one just written.
        EXPECT_EQ (PluginLogger::instance().getEntries().back().message, c.stored) << c.name;
    }
}

struct StampCase
{
    const char* zone;   // POSIX TZ rules, which need no time-zone database
    juce::int64 millis;
    const char* expected;
};

TEST_F (PluginLoggerTest, TimestampIsLocalTimeWithTheOffsetInForce)
{
    constexpr juce::int64 may1 = 1714577407250;          // 2024-05-01T15:30:07.250Z
    constexpr juce::int64 springForward = 1711848600000; // 2024-03-31T01:30:00Z, half an hour after CET -> CEST
    constexpr juce::int64 beforeFallBack = 1729989000000;// 2024-10-27T00:30:00Z, still CEST
    constexpr juce::int64 afterFallBack = 1729992600000; // 2024-10-27T01:30:00Z, CET again
    constexpr auto europe = "CET-1CEST,M3.5.0,M10.5.0/3";

    // Covers a zero offset, written as Z, whole-hour and half-hour offsets on both sides, an
    // offset under one hour, and both sides of daylight-saving changes. The two cases around the
    // fall-back change show the same wall time with different offsets. The last two show that 999
    // ms is not rounded up and that 5 ms is padded to three digits, as .005.
    const std::vector<StampCase> cases {
        { "UTC0", may1, "2024-05-01T15:30:07.250Z" },
        { "EST5", may1, "2024-05-01T10:30:07.250-05:00" },
        { "<+0530>-5:30", may1, "2024-05-01T21:00:07.250+05:30" },
        { "<-0330>3:30", may1, "2024-05-01T12:00:07.250-03:30" },
        { "<-0030>0:30", may1, "2024-05-01T15:00:07.250-00:30" },
        { europe, springForward, "2024-03-31T03:30:00.000+02:00" },
        { europe, beforeFallBack, "2024-10-27T02:30:00.000+02:00" },
        { europe, afterFallBack, "2024-10-27T02:30:00.000+01:00" },
        { "UTC0", 1714577407999, "2024-05-01T15:30:07.999Z" },
        { "UTC0", 5, "1970-01-01T00:00:00.005Z" },
    };

    for (const auto& c : cases)
    {
        // Declared inside the loop, so each case's zone is undone before the next case sets its
        // own.
        const ScopedTimeZone zone (c.zone);
        EXPECT_EQ (PluginLogger::formatTimestamp (c.millis), juce::String (c.expected)) << c.zone << " at " << c.millis;
    }
}

TEST_F (PluginLoggerTest, EntriesAreStampedWithTheCurrentLocalTime)
{
    const std::vector<std::pair<const char*, const char*>> zones {
        { "UTC0", "Z" },
        { "EST5", "-05:00" },
        { "<+0545>-5:45", "+05:45" },
    };

    for (const auto& [zone, suffix] : zones)
    {
        const ScopedTimeZone scoped (zone);
        // Reading the clock before and after the call brackets the moment the entry was stamped.
        const auto before = juce::Time::currentTimeMillis();
        PluginLogger::instance().log ("INFO", "now");
        const auto after = juce::Time::currentTimeMillis();

        const auto stamp = PluginLogger::instance().getEntries().back().timestamp;
        EXPECT_TRUE (stamp.endsWith (suffix)) << zone << ": " << stamp;
        // 23 characters is the date and time with milliseconds, so Z gives 24 and +05:45 gives 29.
        EXPECT_EQ (stamp.length(), 23 + juce::String (suffix).length()) << stamp;

        // Parsing the stamp back must land between before and after, which shows the offset in the
        // suffix matches the local time written.
        const auto parsed = juce::Time::fromISO8601 (stamp).toMilliseconds();
        EXPECT_GE (parsed, before) << stamp;
        EXPECT_LE (parsed, after) << stamp;
    }
}

TEST_F (PluginLoggerTest, ConcurrentLoggingKeepsFiftyWholeEntries)
{
    std::vector<std::thread> threads;

    // Four threads log 500 entries each, 2000 in all, and only 50 may remain.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t]
        {
            for (int i = 0; i < 500; ++i)
                PluginLogger::instance().log ("INFO", "thread " + juce::String (t) + " entry " + juce::String (i), dataWith (i));
        });

    for (auto& thread : threads)
        thread.join();

    const auto entries = PluginLogger::instance().getEntries();
    ASSERT_EQ (entries.size(), 50u);

    for (const auto& entry : entries)
    {
        EXPECT_TRUE (entry.message.startsWith ("thread ")) << entry.message;
        // The number at the end of the message must equal the n in the data, so each entry's
        // message and data come from the same call.
        EXPECT_EQ (entry.message.fromLastOccurrenceOf (" ", false, false).getIntValue(), (int) entry.data["n"]);
    }
}
