/*
 * Checks tavrin::isDefaultTrackName against a reference built from two ECMAScript expressions and
 * a blank test. Under the reference, a name is default when it is blank, when it is the word midi
 * or audio in any case (with an optional numbered prefix, trailing number and dated bracket), or
 * when it holds a bracketed date-and-six-digit stamp anywhere. Three tests compare the two: on
 * hand-written examples, on a table of edge names, and on random joins of pieces. A fourth feeds
 * only the product function names of 100000 characters, with the expected answers written out.
 */
#include "room/model/RoomTrackStore.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace
{
/** The two expressions themselves, as the product describes them (ECMAScript, on the UTF-8
    bytes). Only safe on short names: std::regex recurses per character.
*/
const std::regex& defaultExpression()
{
    // The ^ and $ anchors make a search a whole-name match. The trailing number needs at least one
    // blank before its digits, so "audio3" fails. The bracket needs four, two and two digits, then
    // anything but ']' up to a ']'. For example, "7-Audio [2024-05-01 Take 2]" takes prefix "7-",
    // word "Audio", no number, and the bracket with " Take 2".
    static const std::regex kDefault (R"(^\s*(\d+\s*-\s*)?(midi|audio)(\s+\d+)?(\s*\[\d{4}-\d{2}-\d{2}[^\]]*\])?\s*$)",
                                      std::regex::ECMAScript | std::regex::icase);
    return kDefault;
}

const std::regex& stampExpression()
{
    // Unanchored and case-sensitive. \s+ lets tabs and newlines sit between date and time, and
    // exactly six digits must come before the ']'. So "[2023-11-02 10150]" and "[2023-11-02
    // 1015000]" both fail.
    static const std::regex kStamp (R"(\[\d{4}-\d{2}-\d{2}\s+\d{6}\])", std::regex::ECMAScript);
    return kStamp;
}

bool referenceIsDefault (const juce::String& name)
{
    // Blank after trimming counts as default before any expression runs; this covers "" and " \t\n
    // ".
    if (name.trim().isEmpty())
        return true;

    const auto bytes = name.toStdString();
    // Either the whole name fits the default shape, or the stamp appears somewhere in it.
    return std::regex_search (bytes, defaultExpression()) || std::regex_search (bytes, stampExpression());
}

juce::String utf8 (const std::string& s)
{
    // Uses the byte count rather than a terminator, so the juce::String holds exactly the bytes
    // that were joined.
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}
} // namespace

// Each example is checked against both functions. The "expressions:" prefix on the second message
// tells whether the product or the reference strays from the expected value.
TEST (DefaultTrackName, ExamplesOfTheProduct)
{
    struct Case
    {
        const char* name;
        bool expected;
    };

    // "MIDI 3b" and "Audio FX" fail because only blanks or a dated bracket may follow the word and
    // number. "12-Vocals" has the prefix but not the word.
    const Case cases[] = {
        { "", true },
        { "   ", true },
        { " \t\n ", true },
        { "1-MIDI", true },
        { "2 - Audio", true },
        { "Audio 3", true },
        { "midi", true },
        { "7-Audio [2024-05-01 Take 2]", true },
        { "3-Audio", true },
        { "AUDIO 12", true },
        { "Vox [2023-11-02 101500]", true },
        { "Vox [2024-05-01 153012]", true },
        { "[2024-05-01 153012]", true },
        { "Kick", false },
        { "Audio Bus", false },
        { "MIDI 3b", false },
        { "Audio FX", false },
        { "Kick 2", false },
        { "12-Vocals", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (tavrin::isDefaultTrackName (juce::String::fromUTF8 (c.name)), c.expected) << '"' << c.name << '"';
        EXPECT_EQ (referenceIsDefault (juce::String::fromUTF8 (c.name)), c.expected) << "expressions: \"" << c.name << '"';
    }
}

// Grouped by which part of the pattern each name strains. Only agreement between the two is
// checked, not a fixed answer.
TEST (DefaultTrackName, AgreesWithTheExpressionsOnATableOfNames)
{
    const char* names[] = {
        // the word and its prefix
        "audio", "AuDiO", "Midi", " midi ", "\tmidi\n", "audi", "audioo", "xaudio", "midiaudio", "audio-1",
        "1audio", "1-audio", "12 -audio", "12- audio", "  3  -  midi  ", "-audio", "1--audio", "1 2-audio",
        "a1-audio", "1-", "1", "12", "-",
        // the number
        "audio 3", "audio3", "audio  33", "audio\t7", "audio 3 ", "audio 3 4", "audio 3b", "audio x3", "audio -3",
        "1-audio 2", "midi 0000000",
        // the bracket
        "audio [2024-05-01]", "audio[2024-05-01]", "audio 3[2024-05-01 Take 2]", "audio [2024-05-01 x] ",
        "audio [2024-05-01", "audio [2024-05-01]]", "audio [2024-05-01] x", "audio [2024-5-01]", "audio [24-05-01]",
        "audio [2024-05-1]", "audio [20245-05-01]", "audio [2024/05/01]", "audio [2024-05-01[x]", "audio [2024-05-01\n]",
        "audio []", "audio [ 2024-05-01]", "audio [2024-05-01][2024-05-02]", "audio 3 [2024-05-01 Take 2] ",
        "AUDIO [2024-05-01 TAKE]", "audio [abcd-ef-gh]",
        // the stamp, anywhere
        "Vox [2023-11-02 101500]", "[2023-11-02 101500] Vox", "x[2023-11-02\t101500]y", "[2023-11-02  \n 101500]",
        "[2023-11-02101500]", "[2023-11-02 10150]", "[2023-11-02 1015000]", "[2023-11-02 101500", "[[2023-11-02 101500]",
        "[2023-11-02 1015x0]", "[2023-11-02 [2023-11-02 101500]", "[2023-11-02 101500 ]", "(2023-11-02 101500)",
        "[2023-1-02 101500]", "Vox [2023-11-02 101500] [2023-11-02 101500]",
        // other characters
        "audio\xc2\xa0" "3", "\xc3\xa1udio", "audio \xe2\x80\x94", "m\xc4\xb1" "di", "Audio 3 \xf0\x9f\x8e\xb5",
        "\v\f\raudio\r\f\v", "Audio\x7f",
    };

    for (const auto* name : names)
    {
        const auto s = juce::String::fromUTF8 (name);
        EXPECT_EQ (tavrin::isDefaultTrackName (s), referenceIsDefault (s)) << '"' << name << '"';
    }
}

TEST (DefaultTrackName, AgreesWithTheExpressionsOnRandomNames)
{
    // Pieces that meet at the patterns' edges, joined at random.
    const char* pieces[] = { "midi", "AUDIO", "Audi", " ", "  ", "\t", "\n", "-", "[", "]", "0", "7", "42", "2024",
                             "2024-05-01", "05", "153012", "Take", "x", "\xc3\xa9", "[2024-05-01 ", "123456]" };

    // A fixed seed draws the same 20000 names on every run, so a failure repeats.
    std::mt19937 rng (20240501);
    std::uniform_int_distribution<size_t> pick (0, std::size (pieces) - 1);
    // Each name joins one to eight pieces, so a name can reach the bracket, stamp and prefix edges
    // in one draw.
    std::uniform_int_distribution<int> length (1, 8);

    for (int i = 0; i < 20000; ++i)
    {
        std::string name;
        for (int n = length (rng); n > 0; --n)
            name += pieces[pick (rng)];

        const auto s = utf8 (name);
        // ASSERT stops at the first disagreement instead of reporting thousands.
        ASSERT_EQ (tavrin::isDefaultTrackName (s), referenceIsDefault (s)) << '"' << name << '"';
    }
}

// Long names stay away from the reference, which is kept to short ones. Each case repeats some
// part of the pattern many times, such as blanks, digits or opening brackets.
TEST (DefaultTrackName, NamesOfAHundredThousandCharactersReturnPromptly)
{
    constexpr int kLong = 100000;
    const std::string spaces ((size_t) kLong, ' ');
    const std::string digits ((size_t) kLong, '7');
    const std::string letters ((size_t) kLong, 'x');

    // Appends whole pieces until the length is at least totalLength, so it can overshoot by less
    // than one piece. For example, "[2024-05-01 " (12 bytes) needs 8334 copies, which makes 100008
    // bytes.
    auto repeat = [] (const std::string& piece, int totalLength)
    {
        std::string s;
        while ((int) s.size() < totalLength)
            s += piece;
        return s;
    };

    struct Case
    {
        const char* what;
        std::string name;
        bool expected;
    };

    // "open bracket then letters, closed" is default because the bracket's tail takes every letter
    // up to the final ']'. The too-many-digits stamp fails because exactly six digits must precede
    // ']'.
    const Case cases[] = {
        { "spaces", spaces, true },
        { "digits", digits, false },
        { "letters", letters, false },
        { "open bracket then letters", "audio [2024-05-01" + letters, false },
        { "open bracket then letters, closed", "audio [2024-05-01" + letters + "]", true },
        { "open bracket then spaces", "audio [2024-05-01" + spaces, false },
        { "digits before the word", digits + "-audio", true },
        { "digits and spaces before the word", digits + spaces + "- midi" + spaces, true },
        { "digits after the word", "audio " + digits, true },
        { "digits after the word, then a letter", "audio " + digits + "x", false },
        { "spaces around the word", spaces + "midi" + spaces, true },
        { "stamp after many blanks", "[2024-05-01" + spaces + "153012]", true },
        { "stamp with too many digits after many blanks", "[2024-05-01" + spaces + digits + "]", false },
        { "many opening brackets", repeat ("[", kLong), false },
        { "many dated brackets", repeat ("[2024-05-01 ", kLong), false },
        { "many dated brackets, then a stamp", repeat ("[2024-05-01 ", kLong) + "[2024-05-01 153012]", true },
        { "many dates after the word", "audio " + repeat ("[2024-05-01", kLong), false },
        { "a long name with a stamp at the end", letters + "[2024-05-01 153012]", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tavrin::isDefaultTrackName (utf8 (c.name)), c.expected) << c.what;
}
