/*
 * Checks StateStringCheck::isReadable against text from JUCE's base64 encoding of random bytes.
 * Every such text must pass, with or without a counted terminating zero. Malformed counts,
 * shortened or altered bodies, and null or empty input must fail, and the check must never read
 * past the length it is given.
 */
#include "plugin/StateStringCheck.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

namespace
{
// Passes the length without the terminating zero; the first test also tries it with the zero
// counted.
bool readable (const std::string& text) { return StateStringCheck::isReadable (text.data(), text.size()); }

/** The text JUCE's LV2 wrapper stores for these bytes. */
std::string encoded (size_t size, uint32_t seed)
{
    // The generator is seeded by the caller, so each size gives the same text on every run; the
    // char cast keeps only the low byte of each draw.
    juce::MemoryBlock block (size);
    std::mt19937 rng (seed);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) rng();
    return block.toBase64Encoding().toStdString();
}
} // namespace

TEST (StateStringCheck, TakesEveryTextJuceWrites)
{
    // Sizes 0 to 7 cover an empty block and every small length, and the larger ones give long
    // bodies; seeding with the size keeps each text repeatable.
    for (const size_t size : std::initializer_list<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 100, 277, 4096, 100000 })
    {
        const auto text = encoded (size, (uint32_t) size);
        EXPECT_TRUE (readable (text)) << size << " bytes: " << text.substr (0, 40);

        // Hosts hand strings over with their terminating zero counted.
        EXPECT_TRUE (StateStringCheck::isReadable (text.c_str(), text.size() + 1)) << size << " bytes";
    }
}

TEST (StateStringCheck, RefusesTextThatWouldMakeJuceAllocateWhatItClaims)
{
    const auto valid = encoded (40, 1);
    // The body starts at the dot, so each case below changes only the decimal count in front of an
    // otherwise valid 40-byte text.
    const auto body = valid.substr (valid.find ('.'));

    struct Case
    {
        const char* name;
        std::string text;
    };
    // "41" claims one byte more than the body encodes, while the cut and altered texts keep the
    // count of 40 but break the body.
    const Case cases[] = {
        { "empty", "" },
        { "no dot", "40" },
        { "no count", body },
        { "negative count", "-1" + body },
        { "count with a sign", "+40" + body },
        { "count after a space", " 40" + body },
        { "count in hexadecimal", "0x28" + body },
        { "count of eleven digits", "00000000040" + body },
        { "count that wraps 32 bits", "4294967336" + body },
        { "count of 2 GB", "2147483647" + body },
        { "count beyond the limit", std::to_string (StateStringCheck::kMaxStateBytes + 1) + body },
        { "more bytes than the text holds", "41" + body },
        { "text cut short", valid.substr (0, valid.size() - 1) },
        { "character outside the alphabet", valid.substr (0, 10) + "=" + valid.substr (11) },
        { "space inside", valid.substr (0, 10) + " " + valid.substr (11) },
        { "byte above ASCII", valid.substr (0, 10) + "\xc3\xa9" + valid.substr (12) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (readable (c.text)) << c.name << ": " << c.text.substr (0, 60);

    EXPECT_FALSE (StateStringCheck::isReadable (nullptr, 10));
    EXPECT_FALSE (StateStringCheck::isReadable (valid.data(), 0));
}

TEST (StateStringCheck, ReadsOnlyTheLengthItIsGiven)
{
    // A count whose digits run past the given length is not a count followed by a dot.
    const std::string text = "12.ABCDEFGHIJKLMNOP";
    // Only "12" lies inside the length, so no dot follows the count.
    EXPECT_FALSE (StateStringCheck::isReadable (text.data(), 2));
    EXPECT_TRUE (StateStringCheck::isReadable (text.data(), text.size()));
    // The sixteen characters after the dot carry 96 bits, exactly the 12 bytes claimed, while
    // fifteen carry only 90.
    EXPECT_FALSE (StateStringCheck::isReadable (text.data(), text.size() - 1)) << "the last character is needed";
}
