#include "plugin/ValueTreeStreamCheck.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace
{
// The markers of juce::var's stream form (juce_Variant.cpp).
enum VarMarker : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};

// The smallest encodings, used to reject counts that the remaining bytes cannot hold.
constexpr size_t kMinTreeBytes = 4;       // "x\0", no properties, no children
constexpr size_t kMinPropertyBytes = 3;   // "x\0" and a void value
constexpr size_t kMinValueBytes = 1;      // a void value

/** UTF-8 in its shortest form, with no zero byte and nothing above U+10FFFF.

    JUCE keeps malformed UTF-8 in names and strings as it reads it, but then measures such text
    by decoding it: an overlong form like C0 80 decodes to U+0000, and a tree holding it is
    written back shorter than it claims, so the saved project no longer reads back (found by
    fuzzing). Only text that decodes to exactly what it spells is accepted. (Encoded UTF-16
    surrogates are let through: JUCE writes them for a string that came in with one, and they
    read back exactly.)
*/
bool isShortestUtf8 (const uint8_t* text, size_t length) noexcept
{
    for (size_t i = 0; i < length;)
    {
        const auto lead = text[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint8_t secondLow = 0x80, secondHigh = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       extra = 1;
        else if (lead == 0xe0)                  { extra = 2; secondLow = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xef)  extra = 2;
        else if (lead == 0xf0)                  { extra = 3; secondLow = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  extra = 3;
        else if (lead == 0xf4)                  { extra = 3; secondHigh = 0x8f; }
        else                                    return false;   // a continuation byte, C0, C1 or F5..FF

        if (extra >= length - i)
            return false;

        if (text[i + 1] < secondLow || text[i + 1] > secondHigh)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

class StreamWalk
{
public:
    StreamWalk (const uint8_t* data, size_t size) : position (data), end (data + size) {}

    bool tree (int depth)
    {
        if (depth > ValueTreeStreamCheck::kMaxDepth || ! name())
            return false;

        int64_t numProperties = 0;
        if (! compressedInt (numProperties) || numProperties < 0
            || numProperties > ValueTreeStreamCheck::kMaxPropertiesPerTree
            || (size_t) numProperties > remaining() / kMinPropertyBytes)
            return false;

        for (int64_t i = 0; i < numProperties; ++i)
            if (! name() || ! value (depth + 1))
                return false;

        int64_t numChildren = 0;
        if (! compressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > remaining() / kMinTreeBytes)
            return false;

        for (int64_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    size_t remaining() const noexcept { return (size_t) (end - position); }

    bool skip (size_t n) noexcept
    {
        if (n > remaining())
            return false;

        position += n;
        return true;
    }

    /** InputStream::readCompressedInt: a size byte (low 7 bits: 0..4 bytes that follow, top
        bit: negative), then the magnitude in little-endian order. */
    bool compressedInt (int64_t& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = *position++;
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        uint32_t magnitude = 0;
        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (uint32_t) position[i] << (8 * i);

        position += numBytes;

        if (magnitude > (uint32_t) std::numeric_limits<int>::max())
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int64_t) magnitude : (int64_t) magnitude;
        return true;
    }

    /** A tree type or property name: non-empty UTF-8 ended by a zero byte. */
    bool name()
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (position, 0, remaining()));

        if (terminator == nullptr || terminator == position)
            return false;

        const auto length = (size_t) (terminator - position);

        if (! isShortestUtf8 (position, length))
            return false;

        // JUCE pools every name in one sorted array for the whole process.
        names.insert (std::string_view (reinterpret_cast<const char*> (position), length));

        if ((int) names.size() > ValueTreeStreamCheck::kMaxDistinctNames)
            return false;

        position = terminator + 1;
        return true;
    }

    /** var::readFromStream: a compressed byte count, then (when it is above 0) a marker and
        the payload. The count must match the payload exactly. */
    bool value (int depth)
    {
        if (depth > ValueTreeStreamCheck::kMaxDepth)
            return false;

        int64_t numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;

        if (numBytes == 0)
            return true;   // void

        const auto marker = *position++;
        const auto payload = (size_t) numBytes - 1;

        switch (marker)
        {
            case markerBoolTrue:
            case markerBoolFalse:
            case markerUndefined:
                return payload == 0;

            case markerInt:
                return payload == 4 && skip (4);

            case markerInt64:
            case markerDouble:
                return payload == 8 && skip (8);

            case markerBinary:
                return skip (payload);

            case markerString:
            {
                // UTF-8 ended by its only zero byte.
                if (payload < 1 || position[payload - 1] != 0 || ! isShortestUtf8 (position, payload - 1))
                    return false;

                return skip (payload);
            }

            case markerArray:
            {
                // The element count and the elements, filling the payload exactly.
                const auto* payloadEnd = position + payload;
                const auto* outerEnd = end;
                end = payloadEnd;

                int64_t numElements = 0;
                auto ok = compressedInt (numElements) && numElements >= 0
                       && (size_t) numElements <= remaining() / kMinValueBytes;

                for (int64_t i = 0; ok && i < numElements; ++i)
                    ok = value (depth + 1);

                ok = ok && position == payloadEnd;
                end = outerEnd;
                return ok;
            }

            default:
                return false;
        }
    }

    const uint8_t* position;
    const uint8_t* end;
    std::unordered_set<std::string_view> names;
};
}

bool ValueTreeStreamCheck::isReadable (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;

    StreamWalk walk (static_cast<const uint8_t*> (data), numBytes);
    return walk.tree (0);
}
