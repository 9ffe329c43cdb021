/*
 * Checks a state string before any decoding: a decimal count of at most ten digits and within
 * kMaxStateBytes, then a dot, then only alphabet characters.
 */
#include "plugin/StateStringCheck.h"

#include <cstdint>

namespace
{
constexpr int kMaxCountDigits = 10;
constexpr int kBitsPerCharacter = 6;

bool isBase64Character (char c) noexcept
{
    // JUCE's alphabet: ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

bool StateStringCheck::isReadable (const char* text, size_t length)
{
    if (text == nullptr)
        return false;

    size_t i = 0;
    uint64_t count = 0;

    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Checked before the digit is added, so an eleventh digit fails and count cannot overflow.
        if (i == (size_t) kMaxCountDigits)
            return false;

        count = count * 10 + (uint64_t) (text[i] - '0');
    }

    // No digits, a string that stops after the count, or any other character in place of the dot
    // (a leading minus sign, say) fails here.
    if (i == 0 || i == length || text[i] != '.' || count > kMaxStateBytes)
        return false;

    uint64_t characters = 0;

    // Counting stops at a zero byte, as the host's text may end early.
    for (++i; i < length && text[i] != 0; ++i, ++characters)
        if (! isBase64Character (text[i]))
            return false;

    // Example: a count of 3 needs 24 bits, so at least four characters; three hold only 18.
    return count * 8 <= characters * (uint64_t) kBitsPerCharacter;
}
