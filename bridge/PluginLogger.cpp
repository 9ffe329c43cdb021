/*
 * Keeps a bounded in-memory log behind one shared instance and formats local timestamps with their
 * UTC offset. The log, getEntries and clear calls each take the same lock, so appends, copies and
 * clears never interleave, and log stamps each entry while holding it. formatTimestamp converts
 * the instant to local fields with the platform's reentrant local-time call, then finds the offset
 * by reading those fields back as if they were UTC through daysFromCivil.
 */
#include "bridge/PluginLogger.h"

#include <cstdlib>
#include <ctime>

namespace tavrin
{

namespace
{
/** Days since 1970-01-01 of a proleptic Gregorian date (month 1..12). */
constexpr juce::int64 daysFromCivil (juce::int64 year, int month, int day) noexcept
{
    // January and February count as months 11 and 12 of the year before, so the leap day falls at
    // the very end of the year; February 2000 is treated as part of 1999.
    year -= month <= 2 ? 1 : 0;
    // Floor division of the year: -1 gives (-1 - 399) / 400 = -1, where plain truncation would
    // give 0.
    const auto era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = year - era * 400;
    // Day of a year that starts on March 1: month 3 gives (0 + 2) / 5 = 0, month 4 gives (153 + 2)
    // / 5 = 31.
    const auto dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Subtracting 719468 puts 1970-01-01 at day 0, as the first assertion checks.
    return era * 146097 + dayOfEra - 719468;
}

static_assert (daysFromCivil (1970, 1, 1) == 0);
// Traced: era 5, yearOfEra 0, dayOfYear 0, so 5 * 146097 - 719468 = 11017.
static_assert (daysFromCivil (2000, 3, 1) == 11017);

bool toLocalTime (std::time_t seconds, std::tm& result) noexcept
{
   #if JUCE_WINDOWS
    // localtime_s returns 0 on success and takes its arguments in the opposite order; localtime_r
    // returns null on failure.
    return localtime_s (&result, &seconds) == 0;
   #else
    return localtime_r (&seconds, &result) != nullptr;
   #endif
}
} // namespace

PluginLogger::PluginLogger()
{
    entries.reserve ((size_t) kMaxEntries);
}

PluginLogger& PluginLogger::instance()
{
    static PluginLogger logger;
    return logger;
}

void PluginLogger::log (const juce::String& level, const juce::String& message, const juce::var& data)
{
    const juce::ScopedLock sl (lock);

    // Erasing the front moves up to 49 entries down but keeps them oldest first.
    if ((int) entries.size() >= kMaxEntries)
        entries.erase (entries.begin());

    entries.push_back ({ level,
                         message.length() > kMaxMessageChars ? message.substring (0, kMaxMessageChars) : message,
                         formatTimestamp (juce::Time::currentTimeMillis()),
                         data });
}

void PluginLogger::warning (const juce::String& message, const juce::var& data)
{
    log ("WARNING", message, data);
}

std::vector<PluginLogger::Entry> PluginLogger::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

void PluginLogger::clear()
{
    const juce::ScopedLock sl (lock);
    entries.clear();
}

juce::String PluginLogger::formatTimestamp (juce::int64 millisSinceEpoch)
{
    // Floor division, so instants before 1970 keep a millisecond field in 0..999.
    auto seconds = millisSinceEpoch / 1000;
    // For -1500 ms, truncation gives seconds -1 and millis -500, which the step below turns into
    // -2 s and 500 ms.
    auto millis = (int) (millisSinceEpoch % 1000);

    if (millis < 0)
    {
        millis += 1000;
        --seconds;
    }

    std::tm local {};

    // When the conversion fails, the timestamp falls back to juce's own ISO 8601 form.
    if (! toLocalTime ((std::time_t) seconds, local))
        return juce::Time (millisSinceEpoch).toISO8601 (true);

    // The local fields read as if they were UTC, minus the instant itself, is the offset in force.
    const auto localAsUtc = daysFromCivil (local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400
                          + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // For a local 17:30:07 at an instant of 15:30:07 UTC, the difference is 7200 s, giving 120
    // minutes.
    const auto offsetMinutes = (int) ((localAsUtc - seconds) / 60);

    // The seconds field is printed as seconds plus milliseconds: 7 s and 250 ms give "07.250".
    auto stamp = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%06.03f",
                                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min,
                                          (double) local.tm_sec + millis / 1000.0);

    if (offsetMinutes == 0)
        return stamp + "Z";

    // Sign and magnitude apart: "%+03d" on the hours alone loses the sign of offsets under an hour.
    const auto magnitude = std::abs (offsetMinutes);
    // An offset of -30 minutes gives "-00:30".
    return stamp + (offsetMinutes < 0 ? "-" : "+")
         + juce::String::formatted ("%02d:%02d", magnitude / 60, magnitude % 60);
}

} // namespace tavrin
