/*
 * Builds indented JSON text in one string, one member at a time. Each begin call pushes an entry
 * onto a stack that records whether its level has no members yet. _member reads that entry to
 * place the comma, the line break and the indent before each value, and each end call pops it.
 * Every typed writer goes through _member and then appends its value through formatNumber or
 * quote. Calls must nest: every begin needs its end, keys are given inside objects, and nullptr is
 * passed inside arrays.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace kelvra::analyze
{

std::string JsonWriter::formatNumber (double value, int digits, NegativeZero negativeZero)
{
    // NaN and infinities have no JSON form, so they are written as null and the text still parses.
    if (! std::isfinite (value))
        return "null";

    // -0.0 compares equal to 0.0, so this test also catches negative zero and replaces it with a
    // plain zero. With kKeepNegativeZero the value is left alone, and %g prints it as -0.
    if (value == 0.0 && negativeZero == kPlainZero)
        value = 0.0;

    char out[48];
    // %g, with the digits as its precision, drops trailing zeros and switches to exponent form for
    // very small or very large values. For example, -23.01 with 7 digits prints -23.01 and 1e-9
    // prints 1e-09.
    std::snprintf (out, sizeof (out), "%.*g", digits, value);
    return out;
}

std::string JsonWriter::quote (const juce::String& value)
{
    std::string out = "\"";

    for (const auto* p = value.toRawUTF8(); *p != 0; ++p)
    {
        // Each byte is read as unsigned, so the bytes of a multi-byte UTF-8 sequence (0x80 and up)
        // are not mistaken for control characters.
        const auto c = (unsigned char) *p;

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) c);
                    out += escaped;
                }
                else
                {
                    out += (char) c;   // UTF-8 passes through
                }
        }
    }

    return out + "\"";
}

void JsonWriter::_newLine()
{
    text += '\n';
    // Two spaces of indent for each open object or array.
    text.append (2 * firstInLevel.size(), ' ');
}

void JsonWriter::_member (const char* key)
{
    // An empty stack means this is the top-level value, which gets no comma and no line break
    // before it.
    if (! firstInLevel.empty())
    {
        // A comma goes before every member of a level except its first.
        if (! firstInLevel.back())
            text += ',';

        firstInLevel.back() = false;
        _newLine();
    }

    // A null key writes a bare value, as array elements and the outermost object need.
    if (key != nullptr)
        text += quote (key) + ": ";
}

void JsonWriter::beginObject (const char* key)
{
    _member (key);
    text += '{';
    firstInLevel.push_back (true);
}

void JsonWriter::endObject()
{
    // A flag that is still true means nothing was written inside, so an empty object closes as {}
    // on its own line.
    const auto empty = firstInLevel.back();
    firstInLevel.pop_back();

    if (! empty)
        _newLine();

    text += '}';

    // Closing the outermost object ends the text with a newline. endArray does not add one.
    if (firstInLevel.empty())
        text += '\n';
}

void JsonWriter::beginArray (const char* key)
{
    _member (key);
    text += '[';
    firstInLevel.push_back (true);
}

void JsonWriter::endArray()
{
    const auto empty = firstInLevel.back();
    firstInLevel.pop_back();

    if (! empty)
        _newLine();

    text += ']';
}

void JsonWriter::number (const char* key, double value, int digits)
{
    _member (key);
    text += formatNumber (value, digits, negativeZero);
}

void JsonWriter::integer (const char* key, juce::int64 value)
{
    _member (key);
    text += std::to_string (value);
}

void JsonWriter::boolean (const char* key, bool value)
{
    _member (key);
    text += value ? "true" : "false";
}

void JsonWriter::string (const char* key, const juce::String& value)
{
    _member (key);
    text += quote (value);
}

void JsonWriter::members (const juce::var& object, int digits)
{
    auto* dynamicObject = object.getDynamicObject();

    if (dynamicObject == nullptr)
        return;

    for (const auto& property : dynamicObject->getProperties())
    {
        const auto key = property.name.toString().toRawUTF8();
        const auto& value = property.value;

        // Integers of either width go through integer, so they are written exactly and not rounded
        // to the given digits. Arrays, objects and void values are written as null.
        if (value.isBool())
            boolean (key, (bool) value);
        else if (value.isInt() || value.isInt64())
            integer (key, (juce::int64) value);
        else if (value.isDouble())
            number (key, (double) value, digits);
        else if (value.isString())
            string (key, value.toString());
        else
            null (key);
    }
}

void JsonWriter::null (const char* key)
{
    _member (key);
    text += "null";
}

void JsonWriter::numbers (const char* key, const float* values, size_t count, bool emptyIsNull, int digits)
{
    _member (key);

    // When emptyIsNull is false, an empty array is written as [].
    if (count == 0 && emptyIsNull)
    {
        text += "null";
        return;
    }

    text += '[';
    // All values stay on one line, separated by a comma without a space, for example [1,2.5,null].
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ',';
        text += formatNumber ((double) values[i], digits, negativeZero);
    }
    text += ']';
}

void JsonWriter::strings (const char* key, const juce::StringArray& values)
{
    _member (key);
    text += '[';
    for (int i = 0; i < values.size(); ++i)
    {
        // Unlike in numbers, strings are separated by a comma and a space.
        if (i > 0)
            text += ", ";
        text += quote (values[i]);
    }
    text += ']';
}

} // namespace kelvra::analyze
