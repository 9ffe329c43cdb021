#pragma once

#include <juce_core/juce_core.h>

/** Lays a row out left to right: each placement takes the width it asks for, never more than
    what is left of the row (so a narrow strip gets zero-width pieces at its right end rather
    than overlapping ones), and the next placement starts where it ended. */
template <typename Number>
class StripRow
{
public:
    StripRow (Number startX, Number width) noexcept
        : x (startX), remaining (juce::jmax (Number(), width))
    {
    }

    juce::Range<Number> take (Number wanted) noexcept
    {
        const auto w = juce::jlimit (Number(), remaining, wanted);
        const auto at = x;
        x += w;
        remaining -= w;
        return { at, at + w };
    }

    Number getRemaining() const noexcept { return remaining; }

private:
    Number x, remaining;
};
