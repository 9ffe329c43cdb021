#pragma once

#include <cstddef>

/** Checks, without building anything, that bytes are a complete juce::ValueTree in JUCE's
    binary stream form that juce::ValueTree::readFromStream can read safely.

    Saved state comes from outside (a project file may be truncated, corrupted or crafted), and
    JUCE's reader trusts it: deep nesting overflows its stack, and a count that claims millions
    of elements makes it allocate gigabytes before it notices that the bytes ran out. The walk
    here reads the same structure with limits: nesting depth, counts no larger than the bytes
    left, exact sizes for every value, known value markers only, valid UTF-8 in every name and
    string, and bounded numbers of properties and distinct names, which JUCE keeps in
    structures that grow quadratically.

    Every value marker that juce::var writes is accepted (void, undefined, int, int64, bool,
    double, string, binary and arrays of those), so any tree that JUCE itself wrote within the
    limits passes. Bytes after the root tree are ignored, as JUCE ignores them.
*/
struct ValueTreeStreamCheck
{
    static constexpr int kMaxDepth = 128;               // trees and arrays nested in each other
    static constexpr int kMaxPropertiesPerTree = 256;
    static constexpr int kMaxDistinctNames = 1024;       // tree types and property names

    static bool isReadable (const void* data, size_t numBytes);
};
