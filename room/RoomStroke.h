#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tavrin
{

/** The outline of a stroke with mitered joints and flat ends, point for point the outline
    PathStrokeType::createStrokedPath and createDashedStroke build, without a Path to hold it.

    The scene strokes a few dozen outlines for every step of a drag; the renderer's stroker
    allocates a table of 512 sections and a path for each. Here the buffers are kept from one
    outline to the next, and the rasteriser takes the sub-paths straight from them.

    The stroker's arithmetic is followed step by step: the same float operations in the same
    order give the same points, so the filled outline is the same, pixel for pixel.
*/
class RoomStroke
{
public:
    /** True for the joints and ends this outline follows (PathStrokeType's defaults). */
    static bool handles (const juce::PathStrokeType& type) noexcept
    {
        return type.getJointStyle() == juce::PathStrokeType::mitered && type.getEndStyle() == juce::PathStrokeType::butt;
    }

    /** As createStrokedPath (outline, source, {}, extraAccuracy). */
    void build (const juce::Path& source, float thickness, float extraAccuracy);

    /** As createDashedStroke (outline, source, { dash, gap }, 2) with the given extra accuracy. */
    void buildDashed (const juce::Path& source, float dash, float gap, float thickness, float extraAccuracy);

    /** The outline's points; sub-path i runs from starts[i] to the next start (or the end). */
    const std::vector<juce::Point<float>>& getPoints() const noexcept { return points; }
    const std::vector<int>& getStarts() const noexcept { return starts; }

    /** The outline's bounds as its Path would give them; empty without points. */
    juce::Rectangle<float> getBounds() const noexcept;

    bool isEmpty() const noexcept { return points.empty(); }

private:
    struct Section
    {
        float x1, y1, x2, y2;      // the line
        float lx1, ly1, lx2, ly2;  // its left side
        float rx1, ry1, rx2, ry2;  // its right side
    };

    void _clear();
    void _stroke (const juce::Path& source, float thickness, float extraAccuracy);
    void _addSubPath (bool isClosed, float maxMiterExtensionSquared);
    void _addEdgeAndJoint (float maxMiterExtensionSquared, float x1, float y1, float x2, float y2, float x3, float y3,
                           float x4, float y4);
    void _startNewSubPath (float x, float y);
    void _lineTo (float x, float y);
    void _extend (float x, float y) noexcept;

    std::vector<juce::Point<float>> points;
    std::vector<int> starts;
    float xMin = 0.0f, xMax = 0.0f, yMin = 0.0f, yMax = 0.0f;
    std::vector<Section> sections;
    juce::Path dashes;
};

} // namespace tavrin
