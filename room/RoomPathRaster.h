#pragma once

#include "room/RoomStroke.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin
{

/** Fills paths straight into a software image with exact area coverage, as the font
    rasterisers do: every edge adds, to the cells of each row it crosses, the signed area it
    leaves on their right, and a running sum along the row is each pixel's coverage. Sub-paths
    are closed and their windings add up (the non-zero rule), so a stroke's outline fills as
    Graphics::strokePath fills it.

    The Room's scene is drawn anew for every step of a drag: its node bodies, outlines and rings
    are filled here, over only the rows and cells they touch, at a fraction of the cost of the
    renderer's table of edges (which spans the whole clip and sorts every row).

    Use: set() a path, then fill() the image it was set for. The rasteriser keeps its buffers
    between paths.
*/
class RoomPathRaster
{
public:
    /** Takes in the path's outline, transformed to the image's pixels, clipped to the image.
        False when nothing of it is visible. */
    bool set (const juce::Path& path, const juce::AffineTransform& transform, juce::Rectangle<int> imageBounds);

    /** As set() of the path the outline stands for: the same edges, in the same order. */
    bool set (const RoomStroke& outline, const juce::AffineTransform& transform, juce::Rectangle<int> imageBounds);

    /** The pixels the last set() path may cover: its bounds within the image. */
    juce::Rectangle<int> getArea() const noexcept { return area; }

    /** Blends the covered pixels, a run at a time: shade (pixel, count, x, y, level) gets the
        first pixel of a run of `count` in a row that share a coverage (1..255), with the
        image's pixel type and the run's position in the image. Where edges touch cell after
        cell, shadeEach (pixel, levels, count, x, y) gets pixels of a coverage each (0..255;
        0 leaves a pixel as it is). Leaves every cell zero. */
    template <typename PixelType, typename Shade, typename ShadeEach>
    void fill (const juce::Image::BitmapData& data, Shade&& shade, ShadeEach&& shadeEach)
    {
        for (int y = 0; y < h; ++y)
        {
            const auto first = rowFirst[(size_t) y], last = rowLast[(size_t) y];

            if (first > last)
                continue;

            auto* row = cells.data() + y * stride;
            auto* line = data.getLinePointer (area.getY() + y);
            const auto* bits = touched.data() + y * wordsPerRow;
            auto sum = 0.0f;
            auto x = first;

            // Each touched cell starts a run up to the next touched one (the coverage stays the
            // same between them), or to the end of the row past the last. Along an edge the
            // runs are single pixels, cell after cell: their levels are gathered and blended
            // together.
            int levels[kMaxSingles];
            auto numSingles = 0;

            auto blendSingles = [&]
            {
                const auto start = x - numSingles;
                shadeEach (reinterpret_cast<PixelType*> (line + (area.getX() + start) * data.pixelStride), levels, numSingles,
                           area.getX() + start, area.getY() + y);
                numSingles = 0;
            };

            while (x < w)
            {
                sum += row[x];
                const auto level = _levelOf (sum);
                const auto next = _nextTouched (bits, x + 1, last);

                if (next == x + 1 && next < w)
                {
                    levels[numSingles++] = level;
                    x = next;

                    if (numSingles == kMaxSingles)
                        blendSingles();

                    continue;
                }

                if (numSingles > 0)
                    blendSingles();

                const auto runEnd = next > last ? w : std::min (next, w);

                if (level > 0)
                    shade (reinterpret_cast<PixelType*> (line + (area.getX() + x) * data.pixelStride), runEnd - x, area.getX() + x,
                           area.getY() + y, level);

                x = runEnd;
            }

            if (numSingles > 0)
                blendSingles();

            _clearRow (row, bits, first, last);
        }
    }

    /** As fill, with each pixel along the edges handed to shade as a run of its own. */
    template <typename PixelType, typename Shade>
    void fill (const juce::Image::BitmapData& data, Shade&& shade)
    {
        fill<PixelType> (data, shade, [&shade] (PixelType* pixels, const int* levels, int count, int x, int y)
        {
            for (int i = 0; i < count; ++i)
                if (levels[i] > 0)
                    shade (pixels + i, 1, x + i, y, levels[i]);
        });
    }

private:
    static constexpr int kMaxSingles = 64;

    /** The area (the bounds within the image) and cleared buffers for its rows. */
    bool _begin (juce::Rectangle<float> bounds, juce::Rectangle<int> imageBounds);

    /** An edge in area coordinates: what lies left of the area counts at its left edge, what
        lies right of it is dropped (it only changes cells that are never read). */
    void _edge (float x0, float y0, float x1, float y1);

    /** An edge within the area's columns: its signed area, row by row, into the cells. */
    void _line (float x0, float y0, float x1, float y1);

    /** Cells from..to of a row are touched. */
    void _mark (int y, int from, int to) noexcept;

    static int _levelOf (float sum) noexcept { return (int) (std::min (std::abs (sum), 1.0f) * 255.0f + 0.5f); }

    /** Zeroes a row's touched cells: for each word of touched bits, the cells from its first to
        its last touched one in a single stretch (the cells between hold zero already). A
        shallow edge touches a long run of cells, so this takes a word at a time, not a cell. */
    static void _clearRow (float* row, const juce::uint64* bits, int first, int last) noexcept
    {
        for (auto word = first >> 6; word <= (last >> 6); ++word)
        {
            const auto b = bits[word];

            if (b == 0)
                continue;

            const auto from = (word << 6) + _lowestSetBit (b);
            const auto to = (word << 6) + _highestSetBit (b);
            std::fill (row + from, row + to + 1, 0.0f);
        }
    }

    static int _highestSetBit (juce::uint64 word) noexcept
    {
       #if JUCE_MSVC
        unsigned long index = 0;
        _BitScanReverse64 (&index, word);
        return (int) index;
       #else
        return 63 - __builtin_clzll (word);
       #endif
    }

    static int _lowestSetBit (juce::uint64 word) noexcept
    {
       #if JUCE_MSVC
        unsigned long index = 0;
        _BitScanForward64 (&index, word);
        return (int) index;
       #else
        return __builtin_ctzll (word);
       #endif
    }

    /** The first touched cell of a row from `from` on, or past `last` when there is none. */
    int _nextTouched (const juce::uint64* bits, int from, int last) const noexcept
    {
        if (from > last)
            return last + 1;

        auto word = from >> 6;
        auto rest = bits[word] & (~juce::uint64 (0) << (from & 63));

        while (rest == 0)
        {
            if (++word > (last >> 6))
                return last + 1;

            rest = bits[word];
        }

        return (word << 6) + _lowestSetBit (rest);
    }

    juce::Rectangle<int> area;
    int w = 0, h = 0, stride = 0;
    std::vector<float> cells;
    std::vector<int> rowFirst, rowLast;
    // One bit per cell an edge has touched: the cells between them hold zero and are never read.
    int wordsPerRow = 0;
    std::vector<juce::uint64> touched;
};

} // namespace tavrin
