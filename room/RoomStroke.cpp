/*
 * Builds the outline of a stroked or dashed path straight into flat point and sub-path-start
 * buffers, with running bounds, following the stroker's mitered joints and flat ends. `build` and
 * `buildDashed` both clear first; `buildDashed` cuts the source into the reused `dashes` path and
 * strokes that. `_stroke` flattens its source, turns each kept segment into a `Section` holding
 * the segment and its two sides offset by half the thickness, and passes each finished sub-path to
 * `_addSubPath`. `_addSubPath` walks the left sides forwards and the right sides backwards,
 * joining neighbours through `_addEdgeAndJoint`. `_startNewSubPath` and `_lineTo` append points
 * and widen the bounds. `sections` is scratch shared by `_stroke` and `_addSubPath` and holds one
 * sub-path at a time.
 */
#include "room/RoomStroke.h"

#include <cmath>

namespace tavrin
{

namespace
{
/** Where two lines meet, as the renderer's stroker finds it for a joint. */
bool lineIntersection (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& intersectionX,
                       float& intersectionY, float& distanceBeyondLine1EndSquared) noexcept
{
    if (x2 != x3 || y2 != y3)
    {
        const auto dx1 = x2 - x1;
        const auto dy1 = y2 - y1;
        const auto dx2 = x4 - x3;
        const auto dy2 = y4 - y3;
        // Cross product of the two directions: zero means the lines are parallel or one of them is
        // a single point.
        const auto divisor = dx1 * dy2 - dx2 * dy1;

        if (divisor == 0.0f)
        {
            // Lines that are not single points are solved here from one axis-aligned coordinate,
            // without the zero divisor.
            if (! ((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f)))
            {
                if (dy1 == 0.0f && dy2 != 0.0f)
                {
                    const auto along = (y1 - y3) / dy2;
                    intersectionX = x3 + along * dx2;
                    intersectionY = y1;

                    distanceBeyondLine1EndSquared = intersectionX - x2;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if ((x2 > x1) == (intersectionX < x2))
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dy2 == 0.0f && dy1 != 0.0f)
                {
                    const auto along = (y3 - y1) / dy1;
                    intersectionX = x1 + along * dx1;
                    intersectionY = y3;

                    distanceBeyondLine1EndSquared = (along - 1.0f) * dx1;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if (along < 1.0f)
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dx1 == 0.0f && dx2 != 0.0f)
                {
                    const auto along = (x1 - x3) / dx2;
                    intersectionX = x1;
                    intersectionY = y3 + along * dy2;

                    distanceBeyondLine1EndSquared = intersectionY - y2;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;

                    if ((y2 > y1) == (intersectionY < y2))
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dx2 == 0.0f && dx1 != 0.0f)
                {
                    const auto along = (x3 - x1) / dx1;
                    intersectionX = x3;
                    intersectionY = y1 + along * dy1;

                    distanceBeyondLine1EndSquared = (along - 1.0f) * dy1;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if (along < 1.0f)
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }
            }

            // No usable crossing: the midpoint of the gap, with distance 0 and false, so
            // `_addEdgeAndJoint` falls to the blunt joint.
            intersectionX = 0.5f * (x2 + x3);
            intersectionY = 0.5f * (y2 + y3);

            distanceBeyondLine1EndSquared = 0.0f;
            return false;
        }

        const auto along1 = ((y1 - y3) * dx2 - (x1 - x3) * dy2) / divisor;

        intersectionX = x1 + along1 * dx1;
        intersectionY = y1 + along1 * dy1;

        // True only when the crossing lies within both segments; then the joint needs no miter
        // limit check.
        if (along1 >= 0 && along1 <= 1.0f)
        {
            const auto along2 = ((y1 - y3) * dx1 - (x1 - x3) * dy1) / divisor;

            if (along2 >= 0 && along2 <= 1.0f)
            {
                distanceBeyondLine1EndSquared = 0.0f;
                return true;
            }
        }

        distanceBeyondLine1EndSquared = along1 - 1.0f;
        distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
        distanceBeyondLine1EndSquared *= (dx1 * dx1 + dy1 * dy1);

        if (along1 < 1.0f)
            distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

        return false;
    }

    intersectionX = x2;
    intersectionY = y2;

    distanceBeyondLine1EndSquared = 0.0f;
    return true;
}
} // namespace

//==============================================================================
void RoomStroke::build (const juce::Path& source, float thickness, float extraAccuracy)
{
    // `_stroke` only appends, so the previous outline must be emptied first.
    _clear();
    _stroke (source, thickness, extraAccuracy);
}

void RoomStroke::buildDashed (const juce::Path& source, float dash, float gap, float thickness, float extraAccuracy)
{
    // An early return below leaves the outline empty, so it is cleared before any checks.
    _clear();

    // A pattern of no length would never move along the path.
    if (thickness <= 0.0f || ! (dash > 0.0f || gap > 0.0f))
        return;

    // The dashes as a path first, then its stroke, as createDashedStroke does.
    const float dashLengths[] = { dash, gap };
    constexpr int numDashLengths = 2;
    // `dashes` is a member so its storage is reused from one dashed outline to the next.
    dashes.clear();
    juce::PathFlatteningIterator it (source, {}, juce::Path::defaultToleranceForMeasurement / extraAccuracy);

    auto first = true;
    auto dashNum = 0;
    auto pos = 0.0f, lineLen = 0.0f, lineEndPos = 0.0f;
    auto dx = 0.0f, dy = 0.0f;

    for (;;)
    {
        const auto isSolid = ((dashNum & 1) == 0);
        // The dash index advances even for a zero length. A dash of 0 therefore skips straight to
        // the gap, and the solid and gap parity still alternates. The check above guarantees that
        // one length is positive, so this loop always moves along the path.
        const auto dashLen = dashLengths[dashNum++ % numDashLengths];

        if (dashLen <= 0)
            continue;

        // `pos` is the distance along the flattened path at which the current dash or gap ends.
        pos += dashLen;

        // Consume flattened segments until the one containing `pos`; `lineEndPos` is the total
        // length up to the end of the current segment.
        while (pos > lineEndPos)
        {
            if (! it.next())
            {
                // The path has run out: a solid dash in progress is finished at the last segment's
                // end, then everything collected is stroked. This is the only exit apart from the
                // early return.
                if (isSolid && ! first)
                    dashes.lineTo (it.x2, it.y2);

                _stroke (dashes, thickness, extraAccuracy);
                return;
            }

            // A solid dash runs on through the vertex. A gap, or the first segment after a closed
            // sub-path, starts a fresh sub-path at the segment's start instead.
            if (isSolid && ! first)
                dashes.lineTo (it.x1, it.y1);
            else
                dashes.startNewSubPath (it.x1, it.y1);

            dx = it.x2 - it.x1;
            dy = it.y2 - it.y1;
            lineLen = juce::juce_hypot (dx, dy);
            lineEndPos += lineLen;
            // After a segment that closes its sub-path, the next segment must not be joined to it;
            // `first` starts true for the same reason.
            first = it.closesSubPath;
        }

        // Fraction of the current segment at which `pos` falls. Example: a segment spanning path
        // distance 10 to 30 (length 20) with pos 15 gives (15 - 10) / 20 = 0.25.
        const auto alpha = (pos - (lineEndPos - lineLen)) / lineLen;

        // A solid dash ends with a line to that point; a gap ends by starting a sub-path there,
        // which the next dash continues.
        if (isSolid)
            dashes.lineTo (it.x1 + dx * alpha, it.y1 + dy * alpha);
        else
            dashes.startNewSubPath (it.x1 + dx * alpha, it.y1 + dy * alpha);
    }
}

juce::Rectangle<float> RoomStroke::getBounds() const noexcept
{
    // After `_clear` all four extremes are 0, so an empty outline gives an empty rectangle at the
    // origin.
    return { xMin, yMin, xMax - xMin, yMax - yMin };
}

void RoomStroke::_clear()
{
    points.clear();
    starts.clear();
    xMin = xMax = yMin = yMax = 0.0f;
}

void RoomStroke::_stroke (const juce::Path& source, float thickness, float extraAccuracy)
{
    if (thickness <= 0.0f)
        return;

    // The miter limit, compared with squared distances: a joint may reach at most 3 × thickness
    // past the end of its edge, hence 9 · thickness².
    const auto maxMiterExtensionSquared = 9.0f * thickness * thickness;
    // Each side lies half the thickness from the centre line.
    const auto width = 0.5f * thickness;
    juce::PathFlatteningIterator it (source, {}, juce::Path::defaultToleranceForMeasurement / extraAccuracy);

    sections.clear();
    // `l` carries a segment's start over from one iteration to the next, so a skipped short
    // segment's start is kept.
    Section l {};
    constexpr float minSegmentLength = 0.0001f;

    while (it.next())
    {
        // A sub-path index of 0 marks the first segment of a new sub-path. Sections still pending
        // belong to a sub-path that never closed and are emitted as open, then `l` starts at this
        // segment.
        if (it.subPathIndex == 0)
        {
            if (! sections.empty())
            {
                _addSubPath (false, maxMiterExtensionSquared);
                sections.clear();
            }

            l.x1 = it.x1;
            l.y1 = it.y1;
        }

        l.x2 = it.x2;
        l.y2 = it.y2;

        auto dx = l.x2 - l.x1;
        auto dy = l.y2 - l.y1;
        const auto hypotSquared = dx * dx + dy * dy;

        // A segment too short to have a direction joins the next, unless it ends the sub-path.
        if (it.closesSubPath || hypotSquared > minSegmentLength || it.isLastInSubpath())
        {
            // The threshold is on the squared length, so segments under 0.01 long are merged into
            // the next, unless they close or end the sub-path.
            const auto len = std::sqrt (hypotSquared);

            // Only a closing or final segment can have zero length here; all of its side points
            // collapse onto its start.
            if (len == 0.0f)
            {
                l.rx1 = l.rx2 = l.lx1 = l.lx2 = l.x1;
                l.ry1 = l.ry2 = l.ly1 = l.ly2 = l.y1;
            }
            else
            {
                // Scales the direction to half the thickness. Example: (0,0)-(10,0) with thickness
                // 2 gives offset 0.1 and (dx, dy) = (1, 0), so the left side is (0,-1)-(10,-1) and
                // the right side is (10,1) back to (0,1). The right side is stored end first
                // because it is walked backwards.
                const auto offset = width / len;
                dx *= offset;
                dy *= offset;

                l.rx2 = l.x1 - dy;
                l.ry2 = l.y1 + dx;
                l.lx1 = l.x1 + dy;
                l.ly1 = l.y1 - dx;

                l.lx2 = l.x2 + dy;
                l.ly2 = l.y2 - dx;
                l.rx1 = l.x2 - dy;
                l.ry1 = l.y2 + dx;
            }

            sections.push_back (l);

            // A closing segment finishes its sub-path as closed at once, so the next segment
            // starts a new one.
            if (it.closesSubPath)
            {
                _addSubPath (true, maxMiterExtensionSquared);
                sections.clear();
            }
            else
            {
                l.x1 = it.x2;
                l.y1 = it.y2;
            }
        }
    }

    // The last sub-path, if it never closed, is emitted as open.
    if (! sections.empty())
        _addSubPath (false, maxMiterExtensionSquared);
}

void RoomStroke::_addSubPath (bool isClosed, float maxMiterExtensionSquared)
{
    // Callers pass a non-empty `sections`. A closed sub-path becomes two rings, one of left sides
    // and one of right sides; an open one becomes a single ring with flat ends.
    const auto& firstLine = sections.front();

    auto lastX1 = firstLine.lx1;
    auto lastY1 = firstLine.ly1;
    auto lastX2 = firstLine.lx2;
    auto lastY2 = firstLine.ly2;

    if (isClosed)
    {
        _startNewSubPath (lastX1, lastY1);
    }
    else
    {
        // A flat end.
        _startNewSubPath (firstLine.rx2, firstLine.ry2);
        // Open start: from the first right side's start across to the first left side's start,
        // which makes the flat start cap.
        _lineTo (lastX1, lastY1);
    }

    // Left sides in path order, each edge joined to the previous one.
    for (size_t i = 1; i < sections.size(); ++i)
    {
        const auto& l = sections[i];
        _addEdgeAndJoint (maxMiterExtensionSquared, lastX1, lastY1, lastX2, lastY2, l.lx1, l.ly1, l.lx2, l.ly2);

        lastX1 = l.lx1;
        lastY1 = l.ly1;
        lastX2 = l.lx2;
        lastY2 = l.ly2;
    }

    const auto& lastLine = sections.back();

    if (isClosed)
    {
        const auto& l = sections.front();
        // Closed: the last left edge is joined back to the first, ending that ring; the right
        // sides then start a second sub-path.
        _addEdgeAndJoint (maxMiterExtensionSquared, lastX1, lastY1, lastX2, lastY2, l.lx1, l.ly1, l.lx2, l.ly2);
        _startNewSubPath (lastLine.rx1, lastLine.ry1);
    }
    else
    {
        // Open: end the last left edge, then cross to the right side's end, which makes the flat
        // end cap and continues the same ring.
        _lineTo (lastX2, lastY2);
        _lineTo (lastLine.rx1, lastLine.ry1);
    }

    lastX1 = lastLine.rx1;
    lastY1 = lastLine.ry1;
    lastX2 = lastLine.rx2;
    lastY2 = lastLine.ry2;

    // `--i` runs first, so the walk begins at the second-to-last section and goes back to the
    // first.
    for (auto i = (int) sections.size() - 1; --i >= 0;)
    {
        const auto& l = sections[(size_t) i];
        _addEdgeAndJoint (maxMiterExtensionSquared, lastX1, lastY1, lastX2, lastY2, l.rx1, l.ry1, l.rx2, l.ry2);

        lastX1 = l.rx1;
        lastY1 = l.ry1;
        lastX2 = l.rx2;
        lastY2 = l.ry2;
    }

    // Closed: the right-side ring is joined back to the last section's right side. Open: the ring
    // ends at the first section's right start, where it began.
    if (isClosed)
        _addEdgeAndJoint (maxMiterExtensionSquared, lastX1, lastY1, lastX2, lastY2, lastLine.rx1, lastLine.ry1, lastLine.rx2,
                          lastLine.ry2);
    else
        _lineTo (lastX2, lastY2);
}

void RoomStroke::_addEdgeAndJoint (float maxMiterExtensionSquared, float x1, float y1, float x2, float y2, float x3, float y3,
                                   float x4, float y4)
{
    // An edge of zero length has no direction to intersect, so the previous end and the next start
    // are simply connected.
    if ((x3 == x4 && y3 == y4) || (x1 == x2 && y1 == y2))
    {
        _lineTo (x2, y2);
        _lineTo (x3, y3);
        return;
    }

    float jx, jy, distanceBeyondLine1EndSquared;

    // Where the sides meet; a miter that reaches too far becomes a blunt joint.
    if (lineIntersection (x1, y1, x2, y2, x3, y3, x4, y4, jx, jy, distanceBeyondLine1EndSquared)
        || (distanceBeyondLine1EndSquared < maxMiterExtensionSquared && distanceBeyondLine1EndSquared > 0.0f))
    {
        // A single miter point: either the sides cross within both edges, or they cross past the
        // end within the limit.
        _lineTo (jx, jy);
    }
    else
    {
        // Otherwise the joint is blunt: it goes to the end of one edge, then to the start of the
        // next.
        _lineTo (x2, y2);
        _lineTo (x3, y3);
    }
}

void RoomStroke::_startNewSubPath (float x, float y)
{
    // The first point sets the bounds outright; later points only widen them.
    if (points.empty())
    {
        xMin = xMax = x;
        yMin = yMax = y;
    }
    else
    {
        _extend (x, y);
    }

    // Records where this sub-path's points begin in `points`.
    starts.push_back ((int) points.size());
    points.push_back ({ x, y });
}

void RoomStroke::_lineTo (float x, float y)
{
    _extend (x, y);
    points.push_back ({ x, y });
}

void RoomStroke::_extend (float x, float y) noexcept
{
    // The bounds as a Path extends them.
    if (x < xMin)
        xMin = x;
    else if (x > xMax)
        xMax = x;

    if (y < yMin)
        yMin = y;
    else if (y > yMax)
        yMax = y;
}

} // namespace tavrin
