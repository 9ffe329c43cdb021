/*
 * Tests ValueTreeStreamCheck::isReadable on ValueTree binary streams. Randomly built trees written
 * by JUCE must pass. Hand-built streams made with StateBytes probe each value marker, size and
 * count field, the nesting and count limits, UTF-8 forms, and null or empty input. As the helpers
 * build it, a tree is its type name and a property count, then each property as a name, a value
 * size, a marker and a payload, then a child count and the children.
 */
#include "plugin/ValueTreeStreamCheck.h"
#include "support/StateBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using kelvra::test::StateBytes;
using kelvra::test::treeBytes;

// The stream size is passed as size_t.
bool readable (const StateBytes& b) { return ValueTreeStreamCheck::isReadable (b.data(), (size_t) b.size()); }

/** A root "R" with one property "p": the value's byte count, then its marker and payload. */
StateBytes withValue (int64_t size, std::initializer_list<uint8_t> markerAndPayload = {})
{
    // The declared size is independent of the payload, so cases can claim more or fewer bytes than
    // follow; the final count is the root's child count of zero.
    return StateBytes().name ("R").count (1).name ("p").count (size).raw (markerAndPayload).count (0);
}

/** A chain of nested trees, depth levels below the root. */
StateBytes chain (int depth)
{
    // Each level writes type "t", no properties and one child, and the last tree has no children,
    // so chain(128) is 129 trees deep.
    StateBytes b;
    for (int level = 0; level < depth; ++level)
        b.name ("t").count (0).count (1);
    return b.name ("t").count (0).count (0);
}

/** An array value nested depth arrays deep, as a property of the root. */
StateBytes nestedArrays (int depth)
{
    // The innermost array holds a 1 and each further level wraps the previous one, giving depth
    // arrays; JUCE writes the stream, so only the depth is under test.
    juce::var value = juce::Array<juce::var> { 1 };
    for (int level = 1; level < depth; ++level)
        value = juce::Array<juce::var> { value };
    juce::ValueTree root ("R");
    root.setProperty ("p", value, nullptr);
    const auto block = treeBytes (root);
    StateBytes b;
    b.bytes.assign ((const uint8_t*) block.getData(), (const uint8_t*) block.getData() + block.getSize());
    return b;
}

// With distinct false every property is named "p0", so the 257 case also repeats a name.
StateBytes withProperties (int count, bool distinct)
{
    StateBytes b;
    b.name ("R").count (count);
    for (int i = 0; i < count; ++i)
        b.name ("p" + std::to_string (distinct ? i : 0)).count (0);
    return b.count (0);
}

/** A root with the given number of children, each of a type of its own. */
StateBytes withDistinctChildTypes (int count)
{
    StateBytes b;
    // Together with the root's own type, this gives count + 1 distinct type names.
    b.name ("R").count (0).count (count);
    for (int i = 0; i < count; ++i)
        b.name ("c" + std::to_string (i)).count (0).count (0);
    return b;
}

/** A random tree of every value type, as JUCE writes it. */
juce::ValueTree randomTree (std::mt19937& rng, int depth)
{
    const juce::String texts[] = { "", "plain", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"),
                                   juce::String::fromUTF8 ("\xe2\x82\xac 12") };
    // pick(n) draws uniformly from 0 to n - 1.
    const auto pick = [&rng] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); };
    std::function<juce::var (int)> randomValue = [&] (int level) -> juce::var
    {
        // Up to level 2 the draw includes 9, the array case; from level 3 it stops at 8, so arrays
        // nest at most three deep.
        switch (pick (level > 2 ? 9 : 10))
        {
            case 0: return pick (1000) - 500;
            case 1: return (juce::int64) pick (1000) << 36;
            case 2: return pick (2) == 0;
            // Doubles take integers below 1000 across a wide span of binary exponents.
            case 3: return std::ldexp ((double) pick (1000), pick (200) - 100);
            case 4: return texts[pick (5)];
            // Binary blocks of 0 to 39 zero bytes.
            case 5: return juce::MemoryBlock ((size_t) pick (40), true);
            case 6: return juce::var::undefined();
            case 7: return juce::var();
            case 8: return texts[pick (5)] + juce::String (pick (100));
            default:
            {
                juce::Array<juce::var> array;
                for (int i = pick (5); --i >= 0;)
                    array.add (randomValue (level + 1));
                return array;
            }
        }
    };

    // Type names draw from four digits and five texts, so sibling types often repeat.
    juce::ValueTree tree (juce::String ("T") + juce::String (pick (4)) + texts[pick (5)]);
    // Names differ by their index i, so no setProperty call replaces an earlier property.
    for (int i = pick (6); --i >= 0;)
        tree.setProperty (juce::String ("p") + juce::String (i) + texts[pick (5)], randomValue (0), nullptr);
    // Children are added only while depth remains, so randomTree(rng, 4) builds at most five
    // levels.
    if (depth > 0)
        for (int i = pick (4); --i >= 0;)
            tree.appendChild (randomTree (rng, depth - 1), nullptr);
    return tree;
}
}

TEST (ValueTreeStreamCheck, AcceptsEveryTreeJuceWrites)
{
    // The fixed seed makes the 300 trees the same on every run, and a failure prints the tree as
    // XML.
    std::mt19937 rng (17);
    for (int i = 0; i < 300; ++i)
    {
        const auto tree = randomTree (rng, 4);
        const auto bytes = treeBytes (tree);
        ASSERT_TRUE (ValueTreeStreamCheck::isReadable (bytes.getData(), bytes.getSize())) << tree.toXmlString();
    }
}

TEST (ValueTreeStreamCheck, AcceptsAndRejectsByStructure)
{
    struct Case { const char* name; StateBytes bytes; bool readable; };
    // Accepted and rejected cases sit side by side, so each limit is pinned from both sides: 129
    // tree levels but not 130, 127 nested arrays but not 128, 256 properties but not 257, 1024
    // type names but not 1025.
    const Case cases[] = {
        { "void value", withValue (0), true },
        { "int", withValue (5, { 1, 1, 2, 3, 4 }), true },
        { "int with a short size", withValue (4, { 1, 1, 2, 3 }), false },
        { "int with a long size", withValue (6, { 1, 1, 2, 3, 4, 5 }), false },
        { "bool true", withValue (1, { 2 }), true },
        { "bool false", withValue (1, { 3 }), true },
        { "bool with a payload", withValue (1, { 2, 7 }), false },
        { "double", withValue (9, { 4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f }), true },
        { "int64", withValue (9, { 6, 1, 2, 3, 4, 5, 6, 7, 8 }), true },
        { "undefined", withValue (1, { 9 }), true },
        { "unknown marker 10", withValue (1, { 10 }), false },
        { "unknown marker 0", withValue (1, { 0 }), false },
        { "string", withValue (4, { 5, 'a', 'b', 0 }), true },
        { "empty string", withValue (2, { 5, 0 }), true },
        { "string without its zero", withValue (3, { 5, 'a', 'b' }), false },
        { "string with a zero inside", withValue (4, { 5, 'a', 0, 0 }), false },
        { "binary", withValue (4, { 8, 0, 0, 0 }), true },
        { "empty binary", withValue (1, { 8 }), true },
        // An array's payload: the element count, then the elements, each a complete value.
        { "array of two ints", withValue (17, { 7, 1, 2, 1, 5, 1, 1, 0, 0, 0, 1, 5, 1, 2, 0, 0, 0 }), true },
        { "array shorter than its elements", withValue (10, { 7, 1, 2, 1, 5, 1, 1, 0, 0, 0, 1, 5, 1, 2, 0, 0, 0 }), false },
        { "array longer than its elements", withValue (6, { 7, 1, 1, 0, 0, 0 }), false },
        { "array claiming more elements than bytes", withValue (4, { 7, 1, 9, 0 }), false },
        { "empty array", withValue (2, { 7, 0 }), true },
        { "negative value size", StateBytes().name ("R").count (1).name ("p").raw ({ 0x81, 1 }).count (0), false },
        { "negative property count", StateBytes().name ("R").raw ({ 0x81, 1 }).count (0), false },
        { "negative child count", StateBytes().name ("R").count (0).raw ({ 0x81, 1 }), false },
        { "size byte of five bytes", StateBytes().name ("R").raw ({ 5, 0, 0, 0, 0, 0 }).count (0), false },
        { "count beyond int", StateBytes().name ("R").raw ({ 4, 0xff, 0xff, 0xff, 0xff }).count (0), false },
        { "empty type", StateBytes().name ("").count (0).count (0), false },
        { "empty property name", StateBytes().name ("R").count (1).name ("").count (0).count (0), false },
        { "type without its zero", StateBytes().raw ({ 'R' }), false },
        { "missing child count", StateBytes().name ("R").count (0), false },
        { "trailing bytes", StateBytes().name ("R").count (0).count (0).raw ({ 1, 2, 3 }), true },
        { "129 levels of trees", chain (128), true },
        { "130 levels of trees", chain (129), false },
        { "arrays 127 deep", nestedArrays (127), true },
        { "arrays 128 deep", nestedArrays (128), false },
        { "256 properties", withProperties (256, true), true },
        { "257 properties", withProperties (257, false), false },
        { "1023 distinct child types and the root", withDistinctChildTypes (1023), true },
        { "1024 distinct child types and the root", withDistinctChildTypes (1024), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readable (c.bytes), c.readable) << c.name;
}

TEST (ValueTreeStreamCheck, AcceptsOnlyShortestFormUtf8)
{
    // JUCE decodes overlong forms; one that decodes to nothing would make its reader skip a
    // value (an empty property name) or abandon a parent (an empty tree type).
    struct Case { const char* name; std::string text; bool readable; };
    const Case cases[] = {
        { "ASCII", "abc", true },
        { "two bytes", "\xc3\xa9", true },
        { "three bytes", "\xe2\x82\xac", true },
        { "four bytes", "\xf0\x9f\x8e\xb5", true },
        { "largest code point", "\xf4\x8f\xbf\xbf", true },
        { "encoded surrogate", "\xed\xa0\x80", true },
        { "overlong zero in two bytes", "\xc0\x80", false },
        { "overlong zero in three bytes", "\xe0\x80\x80", false },
        { "overlong zero in four bytes", "\xf0\x80\x80\x80", false },
        { "overlong quote", "a\xc0\xa2", false },
        { "overlong in three bytes", "\xe0\x9f\xbf", false },
        { "C1 lead", "\xc1\xbf", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "F5 lead", "\xf5\x80\x80\x80", false },
        { "lone continuation", "a\x80", false },
        { "cut short", "a\xe2\x82", false },
        { "bad continuation", "\xe2\x28\xa1", false },
    };

    for (const auto& c : cases)
    {
        auto string = c.text;
        // The zero ends the string value, and the declared size adds one for the marker byte in
        // front.
        string.push_back ('\0');
        StateBytes stringValue;
        stringValue.name ("R").count (1).name ("p").count ((int64_t) string.size() + 1).raw ({ 5 });
        stringValue.bytes.insert (stringValue.bytes.end(), string.begin(), string.end());
        stringValue.count (0);

        // Each text is tried as a tree type, a property name and a string value, and must get the
        // same verdict in all three.
        EXPECT_EQ (readable (StateBytes().name (c.text).count (0).count (0)), c.readable) << c.name << " as a type";
        EXPECT_EQ (readable (StateBytes().name ("R").count (1).name (c.text).count (0).count (0)), c.readable)
            << c.name << " as a property name";
        EXPECT_EQ (readable (stringValue), c.readable) << c.name << " as a string value";
    }
}

TEST (ValueTreeStreamCheck, EmptyAndNullInputAreNotTrees)
{
    const uint8_t byte = 0;
    // Null input, an empty length, and a single zero byte, which reads as an empty type name, are
    // all rejected.
    EXPECT_FALSE (ValueTreeStreamCheck::isReadable (nullptr, 10));
    EXPECT_FALSE (ValueTreeStreamCheck::isReadable (&byte, 0));
    EXPECT_FALSE (ValueTreeStreamCheck::isReadable (&byte, 1));
}
