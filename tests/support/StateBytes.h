#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvra::test
{

/** Raw bytes in JUCE's binary value-tree stream form, for building states that JUCE would never
    write: lying counts, deep nesting, truncation. */
struct StateBytes
{
    std::vector<uint8_t> bytes;

    StateBytes& raw (std::initializer_list<uint8_t> values)
    {
        bytes.insert (bytes.end(), values.begin(), values.end());
        return *this;
    }

    /** A zero-terminated name (tree type or property name). */
    StateBytes& name (const std::string& text)
    {
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);
        return *this;
    }

    /** OutputStream::writeCompressedInt. */
    StateBytes& count (int64_t value)
    {
        auto magnitude = (uint32_t) (value < 0 ? -value : value);
        uint8_t data[5] {};
        int num = 0;
        while (magnitude > 0)
        {
            data[++num] = (uint8_t) magnitude;
            magnitude >>= 8;
        }
        data[0] = (uint8_t) (num | (value < 0 ? 0x80 : 0));
        bytes.insert (bytes.end(), data, data + num + 1);
        return *this;
    }

    StateBytes& append (const StateBytes& other)
    {
        bytes.insert (bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }

    const void* data() const { return bytes.data(); }
    int size() const { return (int) bytes.size(); }
};

/** A tree's binary stream form, as the plug-in writes it. */
inline juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    block.setSize (stream.getDataSize());
    return block;
}

inline juce::ValueTree readTree (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream stream (block, false);
    return juce::ValueTree::readFromStream (stream);
}

} // namespace kelvra::test
