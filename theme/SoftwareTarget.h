#pragma once

#include <juce_graphics/juce_graphics.h>

/** Direct drawing into the pixels of a Graphics that draws with JUCE's software renderer into
    an image, only translated and clipped to rectangles (the editor's and the snapshots' case),
    for the few fills the views make where the renderer's per-pixel path is most of a paint. Each
    gives the pixels the Graphics would, bit for bit, and leaves other targets to the Graphics.
*/
namespace SoftwareTarget
{
/** The renderer's current state, or nullptr when the Graphics is not the software renderer. */
juce::RenderingHelpers::SoftwareRendererSavedState* stateOf (juce::Graphics&);

/** How a path is filled with a linear gradient. */
enum class Fill
{
    fastest,        // full spans blended (or written) straight into the pixels (for a gradient, a vertical one)
    throughGraphics // Graphics::fillPath
};

/** Fills a rectangle with an opaque colour, as setColour and fillRect do: a colour that hides
    what is under it is written into the pixels rather than blended, a row at a time. */
void fillOpaqueRect (juce::Graphics&, juce::Rectangle<int>, juce::Colour, Fill how = Fill::fastest);

/** Fills a path in the Graphics' current colour, as fillPath does. */
void fillPath (juce::Graphics&, const juce::Path&, Fill how = Fill::fastest);

/** Fills a path with a gradient, as setGradientFill and fillPath do. */
void fillPathWithGradient (juce::Graphics&, const juce::Path&, const juce::ColourGradient&, Fill how = Fill::fastest);
} // namespace SoftwareTarget
