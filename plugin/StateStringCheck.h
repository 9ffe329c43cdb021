#pragma once

#include <cstddef>

/** Checks the text form in which JUCE's LV2 wrapper keeps the plug-in's state ("StateString"):
    the byte count in decimal, a dot, then the bytes six bits to a character in JUCE's own
    base64 alphabet (juce::MemoryBlock::toBase64Encoding).

    JUCE decodes that text by first allocating the count it claims, as it claims it: a negative
    count becomes a request for 2^64 bytes, which throws out of the host's restore call and ends
    the host, and a large one allocates gigabytes before a single byte is read. Text passes only
    when its count is a plain decimal within kMaxStateBytes that the characters after the dot
    actually hold, and every one of those characters is in the alphabet; what it decodes to is
    then checked as any saved state is (ValueTreeStreamCheck).
*/
struct StateStringCheck
{
    static constexpr size_t kMaxStateBytes = 64 * 1024 * 1024;

    /** The text as the host hands it over: length bytes, ending early at a zero byte. */
    static bool isReadable (const char* text, size_t length);
};
