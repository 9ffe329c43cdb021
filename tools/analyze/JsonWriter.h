#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kelvra::analyze
{

/** Writes indented JSON text member by member. Numbers are written in their shortest form with
    the digits asked for, and as null when they are not finite, so the text always parses.
    Arrays of numbers stay on one line.

        JsonWriter json;
        json.beginObject();
        json.number ("level", -23.01);
        json.beginArray ("tracks");
        ...
        json.endArray();
        json.endObject();
        const auto text = json.getText();

    Inside an array, members are written without a key (pass nullptr).
*/
class JsonWriter
{
public:
    static constexpr int kDefaultDigits = 7;

    /** A negative zero is written as 0 by default ("-0" reads oddly in a report); the JSON
        kelvra-analyze prints keeps it as "-0". */
    enum NegativeZero { kPlainZero, kKeepNegativeZero };

    explicit JsonWriter (NegativeZero negativeZeroForm = kPlainZero) : negativeZero (negativeZeroForm) {}

    void beginObject (const char* key = nullptr);
    void endObject();
    void beginArray (const char* key = nullptr);
    void endArray();

    void number (const char* key, double value, int digits = kDefaultDigits);
    void integer (const char* key, juce::int64 value);
    void boolean (const char* key, bool value);
    void string (const char* key, const juce::String& value);
    void null (const char* key);

    /** An array of numbers on one line; null when empty and emptyIsNull is true. */
    void numbers (const char* key, const float* values, size_t count, bool emptyIsNull = true, int digits = kDefaultDigits);
    void strings (const char* key, const juce::StringArray& values);

    /** Every property of a flat object (numbers, booleans and strings; anything else as null),
        in the object's order, as members of the object being written. */
    void members (const juce::var& object, int digits = kDefaultDigits);

    /** The text so far; complete once every object and array is closed. */
    const std::string& getText() const noexcept { return text; }

    static std::string formatNumber (double value, int digits = kDefaultDigits, NegativeZero negativeZero = kPlainZero);
    static std::string quote (const juce::String& value);

private:
    void _member (const char* key);
    void _newLine();

    std::string text;
    std::vector<bool> firstInLevel;
    NegativeZero negativeZero;
};

} // namespace kelvra::analyze
