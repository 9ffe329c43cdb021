/*
 * Turns a path, or a RoomStroke outline, into signed per-cell coverage deltas over one image area,
 * which fill() later sums and blends. Either set() first calls _begin, which fixes the area and
 * clears the per-row bookkeeping. It then hands every closed edge, in area coordinates, to _edge.
 * _edge clips the edge against the area's columns and passes the pieces to _line, which walks each
 * piece row by row, adds its signed area to the cells and records the touched cells through _mark.
 * The cells, the touched bits and rowFirst/rowLast are state shared with fill(), which reads them
 * and leaves the cells zero again.
 */
#include "room/RoomPathRaster.h"

namespace tavrin
{

bool RoomPathRaster::set (const juce::Path& path, const juce::AffineTransform& transform, juce::Rectangle<int> imageBounds)
{
    if (! _begin (path.getBoundsTransformed (transform), imageBounds))
        return false;

    // Edges are kept relative to the area's top-left corner, so cell (0, 0) is the area's first
    // pixel.
    const auto ox = (float) area.getX(), oy = (float) area.getY();
    juce::PathFlatteningIterator it (path, transform);
    auto startX = 0.0f, startY = 0.0f, lastX = 0.0f, lastY = 0.0f;
    auto open = false;

    while (it.next())
    {
        // A new sub-path first closes the previous one with an edge from its last point back to
        // its start, so every sub-path is closed whether or not the path closes it.
        if (it.subPathIndex == 0)
        {
            if (open)
                _edge (lastX, lastY, startX, startY);

            startX = it.x1 - ox;
            startY = it.y1 - oy;
            open = true;
        }

        // lastX/lastY follow the end of the newest edge, so the closing edge can start there.
        lastX = it.x2 - ox;
        lastY = it.y2 - oy;
        _edge (it.x1 - ox, it.y1 - oy, lastX, lastY);
    }

    // The last sub-path has no later one to close it, so it is closed here.
    if (open)
        _edge (lastX, lastY, startX, startY);

    return true;
}

bool RoomPathRaster::set (const RoomStroke& outline, const juce::AffineTransform& transform, juce::Rectangle<int> imageBounds)
{
    // An empty outline returns false before _begin, so area and the row bookkeeping stay as the
    // previous set() left them.
    if (outline.isEmpty() || ! _begin (outline.getBounds().transformedBy (transform), imageBounds))
        return false;

    // The edges in the order the path's iterator gives them: each sub-path's lines, then the
    // line back to its start.
    const auto& points = outline.getPoints();
    const auto& starts = outline.getStarts();
    // The identity check lets pointAt skip the per-point transform.
    const auto identity = transform.isIdentity();
    const auto ox = (float) area.getX(), oy = (float) area.getY();

    auto pointAt = [&] (int i)
    {
        auto p = points[(size_t) i];

        if (! identity)
            transform.transformPoint (p.x, p.y);

        return juce::Point<float> (p.x - ox, p.y - oy);
    };

    for (size_t s = 0; s < starts.size(); ++s)
    {
        const auto first = starts[s];
        // A sub-path runs from its start index up to the next start, and the last one up to the
        // end of the points; e.g. starts {0, 4} over 10 points give sub-paths 0..3 and 4..9.
        const auto end = s + 1 < starts.size() ? starts[s + 1] : (int) points.size();

        // A sub-path of a single point has no edge, so it is skipped rather than closed onto
        // itself.
        if (end - first < 2)
            continue;

        const auto start = pointAt (first);
        auto last = start;

        for (auto i = first + 1; i < end; ++i)
        {
            const auto next = pointAt (i);
            _edge (last.x, last.y, next.x, next.y);
            last = next;
        }

        _edge (last.x, last.y, start.x, start.y);
    }

    return true;
}

bool RoomPathRaster::_begin (juce::Rectangle<float> bounds, juce::Rectangle<int> imageBounds)
{
    // getSmallestIntegerContainer rounds outwards, so partly covered border pixels stay inside the
    // area, and the intersection keeps every later index within the image.
    area = bounds.getSmallestIntegerContainer().getIntersection (imageBounds);

    if (area.isEmpty())
        return false;

    w = area.getWidth();
    h = area.getHeight();
    // There are two spare cells per row, because _line writes up to xai + 1 with xai as large as
    // w, which is index w + 1.
    stride = w + 2;

    // Cells are left zero by every fill, so only a larger area needs new ones.
    if (cells.size() < (size_t) (stride * h))
        cells.resize ((size_t) (stride * h), 0.0f);

    // A rowFirst above rowLast marks a row that no edge touched, and fill skips such rows.
    rowFirst.assign ((size_t) h, std::numeric_limits<int>::max());
    rowLast.assign ((size_t) h, -1);
    // Bits for all stride cells, rounded up to whole 64-bit words: w = 100 gives stride 102 and 2
    // words per row.
    wordsPerRow = (stride + 63) / 64;
    touched.assign ((size_t) (wordsPerRow * h), 0);
    return true;
}

void RoomPathRaster::_edge (float x0, float y0, float x1, float y1)
{
    const auto right = (float) w;

    // An edge wholly right of the area is dropped, and one crossing x = w is cut there with y
    // interpolated along the line.
    if (x0 > right && x1 > right)
        return;

    if (x0 > right)
    {
        y0 += (right - x0) * (y1 - y0) / (x1 - x0);
        x0 = right;
    }
    else if (x1 > right)
    {
        y1 = y0 + (right - x0) * (y1 - y0) / (x1 - x0);
        x1 = right;
    }

    // Left of the area an edge still carries its winding: it is pressed flat onto x = 0, so the
    // full height it adds reaches every cell of its rows.
    if (x0 < 0.0f && x1 < 0.0f)
    {
        _line (0.0f, y0, 0.0f, y1);
        return;
    }

    if (x0 < 0.0f || x1 < 0.0f)
    {
        // yz is where the edge crosses x = 0; e.g. (-2, 0) to (2, 4) gives yz = 2, drawn as (0,
        // 0)-(0, 2) on the border and (0, 2)-(2, 4) inside.
        const auto yz = y0 + (0.0f - x0) * (y1 - y0) / (x1 - x0);

        if (x0 < 0.0f)
        {
            _line (0.0f, y0, 0.0f, yz);
            _line (0.0f, yz, x1, y1);
        }
        else
        {
            _line (x0, y0, 0.0f, yz);
            _line (0.0f, yz, 0.0f, y1);
        }

        return;
    }

    _line (x0, y0, x1, y1);
}

void RoomPathRaster::_mark (int y, int from, int to) noexcept
{
    auto* bits = touched.data() + y * wordsPerRow;

    // A word at a time: a shallow edge touches a long stretch of a row.
    const auto all = ~juce::uint64 (0);
    // from and to are both inclusive. head keeps the bits from `from` upward in its word, and tail
    // keeps the bits up to `to`; e.g. from 70 to 130 sets bits 6..63 of word 1 and bits 0..2 of
    // word 2.
    const auto firstWord = from >> 6, lastWord = to >> 6;
    const auto head = all << (from & 63), tail = all >> (63 - (to & 63));

    if (firstWord == lastWord)
    {
        bits[firstWord] |= head & tail;
    }
    else
    {
        bits[firstWord] |= head;

        for (auto word = firstWord + 1; word < lastWord; ++word)
            bits[word] = all;

        bits[lastWord] |= tail;
    }

    // rowFirst/rowLast bound the touched cells, so fill and _clearRow scan only that stretch of
    // the row.
    rowFirst[(size_t) y] = std::min (rowFirst[(size_t) y], from);
    rowLast[(size_t) y] = std::max (rowLast[(size_t) y], to);
}

void RoomPathRaster::_line (float x0, float y0, float x1, float y1)
{
    // A horizontal edge adds no height, so it changes no coverage.
    if (y0 == y1)
        return;

    auto dir = 1.0f;

    // Edges are walked top to bottom, and dir keeps the sign of the original direction, so upward
    // and downward edges cancel as the non-zero rule needs.
    if (y0 > y1)
    {
        std::swap (x0, x1);
        std::swap (y0, y1);
        dir = -1.0f;
    }

    // An edge wholly above or below the area's rows changes nothing.
    if (y1 <= 0.0f || y0 >= (float) h)
        return;

    const auto dxdy = (x1 - x0) / (y1 - y0);
    auto x = x0;
    auto top = y0;

    // The walk starts at row 0, and x moves along the edge by the part that was cut off.
    if (y0 < 0.0f)
    {
        x -= y0 * dxdy;
        top = 0.0f;
    }

    const auto right = (float) w;
    const auto rowEnd = std::min (h, (int) std::ceil (y1));

    for (auto y = (int) top; y < rowEnd; ++y)
    {
        // dy is the part of the edge's height inside row y: a full 1 for middle rows, less in the
        // first and last rows.
        const auto dy = std::min ((float) (y + 1), y1) - std::max ((float) y, top);
        const auto xNext = x + dxdy * dy;
        const auto d = dy * dir;
        const auto xa = juce::jlimit (0.0f, right, std::min (x, xNext));
        const auto xb = juce::jlimit (0.0f, right, std::max (x, xNext));
        auto* row = cells.data() + y * stride;
        // Both are at least 0: truncation floors them.
        const auto xai = (int) xa;
        const auto xaFloor = (float) xai;
        // xbi rounds xb up: 3.0 stays 3, and 3.2 becomes 4.
        const auto xbi = (int) xb + ((float) (int) xb < xb ? 1 : 0);
        const auto xbCeil = (float) xbi;

        // E.g. xa 3.2, xb 3.6, d 1: xm is 0.4, so cell 3 gets 0.6 and cell 4 gets 0.4, and the
        // running sum gives pixel 3 coverage 0.6 and pixels from 4 on the full 1.
        if (xbi <= xai + 1)
        {
            // Within one cell: the area right of the edge's middle goes to the next cell.
            const auto xm = 0.5f * (xa + xb) - xaFloor;
            row[xai] += d - d * xm;
            row[xai + 1] += d * xm;
            _mark (y, xai, xai + 1);
        }
        else
        {
            // Across several cells the edge is a ramp. s is the share of d per unit of x, and a0
            // and am are the triangles it leaves in the first and last cells. The increments add
            // up to exactly d. E.g. xa 0.5, xb 2.5, d 1: s is 0.5 and a0 = am = 0.0625; cells 0..3
            // get 0.0625, 0.4375, 0.4375 and 0.0625, giving running sums 0.0625, 0.5, 0.9375 and
            // 1.
            const auto s = 1.0f / (xb - xa);
            const auto xaf = xa - xaFloor;
            const auto a0 = 0.5f * s * (1.0f - xaf) * (1.0f - xaf);
            const auto xbf = xb - xbCeil + 1.0f;
            const auto am = 0.5f * s * xbf * xbf;
            row[xai] += d * a0;

            if (xbi == xai + 2)
            {
                row[xai + 1] += d * (1.0f - a0 - am);
            }
            else
            {
                // a1 is the running share reached at cell xai + 1. Each middle cell adds s, and a2
                // is the share reached before the last partial cell.
                const auto a1 = s * (1.5f - xaf);
                row[xai + 1] += d * (a1 - a0);

                for (auto xi = xai + 2; xi < xbi - 1; ++xi)
                    row[xi] += d * s;

                const auto a2 = a1 + (float) (xbi - xai - 3) * s;
                row[xbi - 1] += d * (1.0f - a2 - am);
            }

            row[xbi] += d * am;
            _mark (y, xai, xbi);
        }

        // The next row starts where this row's piece of the edge ended.
        x = xNext;
    }
}

} // namespace tavrin
