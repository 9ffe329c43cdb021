#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <type_traits>

/** The pieces the HTML pages of kelvra-analyze are built from. */
namespace kelvra::analyze::html
{

/** Text built by appending pieces, each in amortised constant time: juce::String grows to the
    exact size on every append, which makes a long page quadratic to build. Numbers are written
    as juce::String writes them. */
class Text
{
public:
    Text& operator<< (const char* piece) { text += piece; return *this; }
    Text& operator<< (const juce::String& piece) { text.append (piece.toRawUTF8(), piece.getNumBytesAsUTF8()); return *this; }
    Text& operator<< (const Text& piece) { text += piece.text; return *this; }

    template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number> && ! std::is_same_v<Number, char>, int> = 0>
    Text& operator<< (Number number) { return *this << juce::String (number); }

    juce::String toString() const { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

private:
    std::string text;
};


/** The text with &, <, > and " escaped. */
juce::String escape (const juce::String& text);

/** The value with the decimals, "-0.0" written as "0.0"; none for a value without data. */
juce::String fixed (std::optional<double> value, int decimals, const juce::String& none = "&ndash;");

/** As fixed, with a "+" before a value above zero. */
juce::String signedFixed (double value, int decimals);

/** A frequency as "440 Hz", "2.50 kHz" or "12.5 kHz". */
juce::String hz (double value);

/** One card of the figures: label, value with its unit, a note, and the key of the figure in the JSON. */
juce::String figureCard (const juce::String& label, const juce::String& value, const juce::String& unit,
                         const juce::String& note, const juce::String& key);

/** The style sheet every page carries inside it. */
extern const char* const kStyle;

} // namespace kelvra::analyze::html
