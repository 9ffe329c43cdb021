#pragma once

#include <juce_graphics/juce_graphics.h>

/** The Graphics calls the Room draws its texts, boxes and few gradient lines with. */
namespace tavrin::roomgraphics
{

/** Fills a path as Graphics::fillPath does, over only the rows it covers. The software renderer
    scans a table as tall as the clip for every path it fills; most of the Room's paths (lines,
    dashes, boxes) are a few pixels to a few dozen tall in a clip the height of the view.
*/
void fillPathTight (juce::Graphics&, const juce::Path&);

/** Graphics::strokePath, filled tightly. */
void strokePathTight (juce::Graphics&, const juce::Path&, const juce::PathStrokeType&);

/** A straight line of the given thickness with flat ends, filled tightly. */
void strokeLine (juce::Graphics&, juce::Point<float> a, juce::Point<float> b, float thickness);

/** Graphics::drawImageTransformed of an opaque RGB image at full opacity. Where the context is
    the software renderer, the transform comes down to whole pixels and the clip is a list of
    rectangles, the image's rows are copied straight into the target's: the renderer would build
    an edge table of the whole image and blend each pixel at full opacity, the same bytes.
*/
void drawOpaqueImage (juce::Graphics&, const juce::Image&, const juce::AffineTransform&);

/** Where drawOpaqueImage would copy an opaque RGB image of this size whole (every pixel within
    the clip) straight into the target's pixels: an image of that size, in the target's format,
    whose pixels are those the copy would write. What is drawn into it is drawn into the target,
    as it would be drawn into an image of its own. Invalid where the copy would not be made so.
*/
juce::Image opaqueImageTarget (juce::Graphics&, int width, int height, const juce::AffineTransform&);

void fillRoundedRectangle (juce::Graphics&, juce::Rectangle<float>, float cornerSize);
void drawRoundedRectangle (juce::Graphics&, juce::Rectangle<float>, float cornerSize, float thickness);

/** The italic of a font. A family whose slanted face is named "Oblique" (DejaVu Sans, the usual
    fallback of the UI font) gets that face; without any slanted face the text is sheared when drawn.
*/
juce::Font italicOf (const juce::Font&);

/** Graphics::drawText in a font and colour; an italic font without a slanted face installed is
    drawn upright, slanted about the text's middle. */
void drawText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font&, juce::Colour,
               juce::Justification, bool ellipsis);

/** Graphics::drawFittedText in a font and colour, in the whole pixels nearest the bounds. */
void drawFittedText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font&, juce::Colour,
                     juce::Justification, int maxLines);

} // namespace tavrin::roomgraphics
