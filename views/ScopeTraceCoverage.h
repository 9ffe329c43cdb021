#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** What one Scope trace covers in a layer: a line through (width x i / (n - 1), y[i]) stroked
    with a thickness, round joints and flat ends, as runs of rows down each pixel column that
    share one coverage.

    Each pixel column is cut into `slicesPerPixel` vertical slices; a slice spans the stroke's
    extent at its centre, and the slices' overlaps with a pixel give its coverage. This draws the
    same line as stroking a path through the points, at a small part of the cost for thousands of
    short, steep segments.

    The coverage does not depend on the colour: a persistence trace, drawn again at a new alpha
    with every new frame, is worked out once and blended as often as it is drawn.
*/
class ScopeTraceCoverage
{
public:
    static constexpr int kMaxSlices = 8;

    /** Rows [top, end) of one column, blended at one coverage: 1..254 of 256, or 255 and above
        for the colour whole. */
    struct Run
    {
        int top, end, level;
    };

    /** The rows, per pixel column, that traces have touched in a layer: [top, bottom). */
    struct TouchedRows
    {
        std::vector<int> top, bottom;

        /** Nothing touched, for a layer this many pixels wide. */
        void reset (int numColumns);

        /** Makes the touched pixels of the layer transparent again, then resets. */
        void clear (juce::Image& layer);
    };

    /** How the stroke's extent at each slice is found: four slices at a time with the
        processor's vector instructions where there are any, or one at a time. Both give the
        same extents, bit for bit. */
    enum class Method
    {
        fastest,
        oneSliceAtATime
    };

    /** Works out the runs of a line in a layer of the given size (physical pixels). */
    void compute (const float* y, int n, float width, float thickness, int slicesPerPixel, int layerWidth, int layerHeight,
                  Method method = Method::fastest);

    /** Nothing covered. */
    void clear();

    /** The pixel columns computed, from the layer's left edge. */
    int getNumColumns() const noexcept { return numColumns; }

    /** A column's runs, top to bottom. */
    const Run* columnBegin (int column) const noexcept { return runs.data() + columnRuns[(size_t) column]; }
    const Run* columnEnd (int column) const noexcept { return runs.data() + columnRuns[(size_t) column + 1]; }

    /** Rows [top, bottom) that a column's stroke spans, rows of no coverage included; top is
        above bottom only for a column the stroke reaches. */
    int getTop (int column) const noexcept { return tops[(size_t) column]; }
    int getBottom (int column) const noexcept { return bottoms[(size_t) column]; }

    /** What blending a premultiplied colour at a run's coverage blends: the colour whole from
        255 on, else the colour scaled by level / 256 (as PixelARGB::blend (colour, level)). */
    static juce::PixelARGB partOf (juce::PixelARGB colour, int level) noexcept
    {
        if (level >= 255)
            return colour;

        juce::PixelARGB part (0, 0, 0, 0);
        part.blend (colour, (juce::uint32) level);
        return part;
    }

    /** How blendIntoBlock works through a column: down each column's rows, each at its own
        level, eight at a time with AVX2 (checked once, at run time), or run by run. Both give
        the same pixels, bit for bit. */
    enum class Blend
    {
        fastest,
        runByRun
    };

    /** Blends the runs of columns [x0, x0 + numColumns) in a premultiplied colour into a block
        of pixels held column by column: column x, row y at block[(x - x0) * rows + y - top].
        The block holds every row the columns' runs cover. */
    void blendIntoBlock (juce::PixelARGB* block, int x0, int numColumns, int top, int rows, juce::PixelARGB colour,
                         Blend how = Blend::fastest) const noexcept;

    /** Blends the runs into an ARGB layer (the size computed for) in a colour, and adds the
        columns' rows to `touched` when it is given (sized to the layer's width). */
    void blendInto (juce::Image& layer, juce::Colour colour, TouchedRows* touched) const;

private:
    struct Line
    {
        const float* y;
        int n, slices, numSlices;
        float width, step, invStep, h, sliceWidth;
    };

    /** What a computation works with, kept between computations (one for each thread). */
    struct Workspace
    {
        // Per segment i (from point i to i + 1): its slope, the edges' height above and below
        // the line (h sqrt (1 + slope^2)) and their shift along it (h slope / sqrt (1 + slope^2));
        // and each point's x.
        std::vector<float> slopes, offsets, shifts, xs;

        // Per slice: its centre, and the top and bottom of the stroke there (unclipped).
        std::vector<float> sliceX, sliceLo, sliceHi;

        // Room for the most runs a column can have, for every column.
        std::vector<Run> runs;
    };

    static Workspace& _workspace();
    static void _extentsOneAtATime (Workspace&, const Line&);
    static void _extentsFourAtATime (Workspace&, const Line&);
    static void _capEnds (Workspace&, const Line&, int slice);
    void _runs (Workspace&, const Line&, int layerHeight);
    void _levels();

    int numColumns = 0;
    std::vector<int> columnRuns, tops, bottoms;
    std::vector<Run> runs;

    // Where the processor blends eight pixels at a time: per column, the level (0..256) of each
    // row from its top to its bottom, padded with zeros to a multiple of eight; a run's level
    // stands for each of its rows, so a short run costs no more than a row. columnLevels[c] is
    // where column c's rows start.
    std::vector<int> columnLevels;
    std::vector<juce::uint16> levels;
};
