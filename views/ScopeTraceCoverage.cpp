#include "views/ScopeTraceCoverage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if JUCE_INTEL && (defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64))
 #include <emmintrin.h>
 #define KELVRA_SCOPE_TRACE_SSE2 1
#else
 #define KELVRA_SCOPE_TRACE_SSE2 0
#endif

#if KELVRA_SCOPE_TRACE_SSE2 && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 #define KELVRA_SCOPE_TRACE_AVX2 1
#else
 #define KELVRA_SCOPE_TRACE_AVX2 0
#endif

namespace
{
constexpr auto kNone = std::numeric_limits<float>::max();        // a bottom edge that is not there
constexpr auto kLowest = std::numeric_limits<float>::lowest();   // a top edge that is not there

#if KELVRA_SCOPE_TRACE_AVX2
/** The blend of blendIntoBlock eight pixels at a time, on processors that have AVX2 (checked
    once, at run time): the same bytes as four at a time. Returns the pixels done. */
__attribute__ ((target ("avx2"))) int blendEightAtATime (juce::PixelARGB* pixels, int n, __m128i part, __m128i keep) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto parts = _mm256_broadcastsi128_si256 (part);
    const auto keeps = _mm256_broadcastsi128_si256 (keep);
    auto i = 0;

    for (; i + 8 <= n; i += 8)
    {
        auto* p = reinterpret_cast<__m256i*> (pixels + i);
        const auto d = _mm256_loadu_si256 (p);
        const auto low = _mm256_add_epi16 (_mm256_mulhi_epu16 (_mm256_unpacklo_epi8 (zero, d), keeps), parts);
        const auto high = _mm256_add_epi16 (_mm256_mulhi_epu16 (_mm256_unpackhi_epi8 (zero, d), keeps), parts);
        _mm256_storeu_si256 (p, _mm256_packus_epi16 (low, high));
    }

    return i;
}

constexpr int kLevelGroup = 8;   // rows blended together down a column

/** Per pixel, a colour (its bytes as 16-bit lanes) times the pixel's level / 256, then
    PixelARGB::blend of that, on pixels as 16-bit lanes (each byte in the high half). */
__attribute__ ((target ("avx2"))) inline __m256i blendAtLevels (__m256i pixelWords, __m256i levelWords, __m256i colourWords) noexcept
{
    const auto alphaWords = _mm256_setr_epi8 (6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                              6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const auto part = _mm256_srli_epi16 (_mm256_mullo_epi16 (colourWords, levelWords), 8);
    const auto keep = _mm256_sub_epi16 (_mm256_set1_epi16 (256), _mm256_shuffle_epi8 (part, alphaWords));
    return _mm256_add_epi16 (_mm256_mulhi_epu16 (pixelWords, keep), part);
}

/** Columns of a block (as blendIntoBlock holds it) blended down their rows, each row at its own
    level of one premultiplied colour, eight rows at a time with AVX2: the pixels a run at that
    level gives. A column's levels hold its rows rounded up to a multiple of eight; its last
    group reads and writes only the rows that are there. */
__attribute__ ((target ("avx2"))) void blendLevelsEightAtATime (juce::PixelARGB* block, int x0, int x1, int top, int rows,
                                                                const int* tops, const int* bottoms, const int* columnLevels,
                                                                const juce::uint16* levels, juce::uint32 colour) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const auto colourWords = _mm256_unpacklo_epi8 (_mm256_set1_epi32 ((int) colour), zero);

    // Unpacking bytes to words splits eight pixels as 0 1 | 4 5 (low) and 2 3 | 6 7 (high), each
    // half of the register a 128-bit lane of its own; each pixel's level goes to its four words.
    const auto spreadLow = _mm256_setr_epi8 (0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,
                                             8, 9, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11);
    const auto spreadHigh = _mm256_setr_epi8 (4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7,
                                              12, 13, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15, 14, 15);

    for (int x = x0; x < x1; ++x)
    {
        if (bottoms[x] <= tops[x])
            continue;

        const auto count = bottoms[x] - tops[x];
        auto* const pixels = block + (x - x0) * rows + tops[x] - top;
        const auto* const columnLevel = levels + columnLevels[x];

        for (int i = 0; i < count; i += kLevelGroup)
        {
            const auto rowLevels = _mm256_broadcastsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (columnLevel + i)));
            auto* p = reinterpret_cast<int*> (pixels + i);
            const auto allThere = count - i >= kLevelGroup;
            const auto there = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count - i), lanes);
            const auto d = allThere ? _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p)) : _mm256_maskload_epi32 (p, there);
            const auto low = blendAtLevels (_mm256_unpacklo_epi8 (zero, d), _mm256_shuffle_epi8 (rowLevels, spreadLow), colourWords);
            const auto high = blendAtLevels (_mm256_unpackhi_epi8 (zero, d), _mm256_shuffle_epi8 (rowLevels, spreadHigh), colourWords);
            const auto blended = _mm256_packus_epi16 (low, high);

            if (allThere)
                _mm256_storeu_si256 (reinterpret_cast<__m256i*> (p), blended);
            else
                _mm256_maskstore_epi32 (p, there, blended);
        }
    }
}

const bool hasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

void ScopeTraceCoverage::TouchedRows::reset (int numColumns)
{
    top.assign ((size_t) juce::jmax (0, numColumns), std::numeric_limits<int>::max());
    bottom.assign ((size_t) juce::jmax (0, numColumns), std::numeric_limits<int>::min());
}

void ScopeTraceCoverage::TouchedRows::clear (juce::Image& layer)
{
    juce::Image::BitmapData data (layer, juce::Image::BitmapData::readWrite);
    const auto columns = juce::jmin (data.width, (int) top.size());

    for (int x = 0; x < columns; ++x)
    {
        auto* pixel = data.getPixelPointer (x, 0);

        for (int y = juce::jmax (0, top[(size_t) x]); y < juce::jmin (data.height, bottom[(size_t) x]); ++y)
            reinterpret_cast<juce::PixelARGB*> (pixel + y * data.lineStride)->setARGB (0, 0, 0, 0);
    }

    reset (data.width);
}

//==============================================================================
void ScopeTraceCoverage::clear()
{
    numColumns = 0;
    columnRuns.assign (1, 0);
    tops.clear();
    bottoms.clear();
    runs.clear();
    columnLevels.clear();
    levels.clear();
}

ScopeTraceCoverage::Workspace& ScopeTraceCoverage::_workspace()
{
    static thread_local Workspace workspace;
    return workspace;
}

void ScopeTraceCoverage::blendIntoBlock (juce::PixelARGB* block, int x0, int count, int top, int rows,
                                         juce::PixelARGB colour, Blend how) const noexcept
{
    if (colour.getAlpha() == 0)
        return;

    const auto x1 = juce::jmin (x0 + count, numColumns);

   #if KELVRA_SCOPE_TRACE_AVX2
    if (how == Blend::fastest && ! levels.empty())
    {
        blendLevelsEightAtATime (block, x0, x1, top, rows, tops.data(), bottoms.data(), columnLevels.data(), levels.data(),
                                 colour.getNativeARGB());
        return;
    }
   #else
    juce::ignoreUnused (how);
   #endif

   #if KELVRA_SCOPE_TRACE_SSE2
    // Each byte of a pixel, alpha included, blends by one rule: the colour's byte plus the
    // pixel's times (256 - the colour's alpha) / 256, as PixelARGB::blend works it two bytes to
    // a word; here four pixels at a time, a byte to a 16-bit lane. A premultiplied colour over a
    // premultiplied pixel never passes 255, which the pack would hold it at, as blend does. The
    // colour at a run's coverage is each byte times level / 256 (the colour whole from 255 on),
    // as partOf makes it.
    const auto zero = _mm_setzero_si128();
    const auto whole = _mm_set1_epi16 (256);
    const auto colourWords = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) colour.getNativeARGB()), zero);
    static_assert (juce::PixelARGB::indexA == 3, "the alpha of a pixel is its fourth byte");

    // A byte b in the high half of a 16-bit lane times keep, the product's high half: b keep / 256.
    const auto blendWords = [zero] (__m128i pixelBytes, __m128i part, __m128i keep, bool high)
    {
        const auto words = high ? _mm_unpackhi_epi8 (zero, pixelBytes) : _mm_unpacklo_epi8 (zero, pixelBytes);
        return _mm_add_epi16 (_mm_mulhi_epu16 (words, keep), part);
    };

    for (int x = x0; x < x1; ++x)
    {
        auto* const column = block + (x - x0) * rows - top;

        for (auto* run = columnBegin (x); run != columnEnd (x); ++run)
        {
            const auto level = _mm_set1_epi16 ((short) (run->level >= 255 ? 256 : run->level));
            const auto part = _mm_srli_epi16 (_mm_mullo_epi16 (colourWords, level), 8);
            const auto keep = _mm_sub_epi16 (whole, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (part, 0xff), 0xff));
            auto* pixels = column + run->top;
            const auto n = run->end - run->top;
            auto i = 0;

           #if KELVRA_SCOPE_TRACE_AVX2
            if (n >= 8 && hasAvx2)
                i = blendEightAtATime (pixels, n, part, keep);
           #endif

            for (; i + 4 <= n; i += 4)
            {
                auto* p = reinterpret_cast<__m128i*> (pixels + i);
                const auto d = _mm_loadu_si128 (p);
                _mm_storeu_si128 (p, _mm_packus_epi16 (blendWords (d, part, keep, false), blendWords (d, part, keep, true)));
            }

            if (i + 2 <= n)
            {
                auto* p = reinterpret_cast<__m128i*> (pixels + i);
                const auto d = blendWords (_mm_loadl_epi64 (p), part, keep, false);
                _mm_storel_epi64 (p, _mm_packus_epi16 (d, d));
                i += 2;
            }

            if (i < n)
            {
                const auto d = blendWords (_mm_cvtsi32_si128 ((int) pixels[i].getNativeARGB()), part, keep, false);
                const auto blended = _mm_cvtsi128_si32 (_mm_packus_epi16 (d, d));
                std::memcpy (static_cast<void*> (pixels + i), &blended, sizeof (juce::PixelARGB));
            }
        }
    }
   #else
    for (int x = x0; x < x1; ++x)
    {
        auto* const column = block + (x - x0) * rows - top;

        for (auto* run = columnBegin (x); run != columnEnd (x); ++run)
        {
            const auto part = partOf (colour, run->level);

            for (int y = run->top; y < run->end; ++y)
                column[y].blend (part);
        }
    }
   #endif
}

void ScopeTraceCoverage::compute (const float* y, int n, float width, float thickness, int slicesPerPixel, int layerWidth,
                                  int layerHeight, Method method)
{
    clear();

    if (n < 2 || ! (width > 0.0f) || ! (thickness > 0.0f) || layerWidth < 1 || layerHeight < 1)
        return;

    numColumns = juce::jmax (0, juce::jmin ((int) std::ceil (width), layerWidth));

    Line line;
    line.y = y;
    line.n = n;
    line.slices = juce::jlimit (1, kMaxSlices, slicesPerPixel);
    line.numSlices = numColumns * line.slices;
    line.width = width;
    line.step = width / (float) (n - 1);
    line.invStep = 1.0f / line.step;
    line.h = 0.5f * thickness;
    line.sliceWidth = 1.0f / (float) line.slices;

    auto& w = _workspace();

    // The stroke (round joints, flat ends, as strokePath draws it) is the union of each
    // segment's band between its two lines offset by h and of the discs of radius h at the
    // inner points. A band's edge spans the segment's x range shifted by
    // h slope / sqrt (1 + slope^2) (the lower edge one way, the upper the other); a slice whose
    // centre lies over that span meets the edge, and the discs of the points within h of it,
    // or the flat end at either end of the line, bound the rest. A slice takes the union's
    // extent at its centre.
    w.slopes.resize ((size_t) n);
    w.offsets.resize ((size_t) n);
    w.shifts.resize ((size_t) n);
    w.xs.resize ((size_t) n);

    for (int i = 0; i < n - 1; ++i)
    {
        const auto slope = (y[i + 1] - y[i]) * line.invStep;
        const auto length = std::sqrt (1.0f + slope * slope);
        w.slopes[(size_t) i] = slope;
        w.offsets[(size_t) i] = line.h * length;
        w.shifts[(size_t) i] = line.h * slope / length;
    }

    for (int i = 0; i < n; ++i)
        w.xs[(size_t) i] = (float) i * line.step;

    // Slice centres, with three more past the last for a group of four.
    const auto numCentres = line.numSlices + 3;
    w.sliceX.resize ((size_t) numCentres);
    w.sliceLo.resize ((size_t) numCentres);
    w.sliceHi.resize ((size_t) numCentres);

    for (int c = 0, s = 0; s < numCentres; ++c)
        for (int k = 0; k < line.slices && s < numCentres; ++k, ++s)
            w.sliceX[(size_t) s] = (float) c + ((float) k + 0.5f) * line.sliceWidth;

    if (method == Method::fastest && KELVRA_SCOPE_TRACE_SSE2)
        _extentsFourAtATime (w, line);
    else
        _extentsOneAtATime (w, line);

    _runs (w, line, layerHeight);
    _levels();
}

void ScopeTraceCoverage::_extentsOneAtATime (Workspace& w, const Line& line)
{
    const auto* y = line.y;
    const auto n = line.n;
    const auto h = line.h;
    const auto step = line.step;

    for (int s = 0; s < line.numSlices; ++s)
    {
        const auto xc = w.sliceX[(size_t) s];
        auto lo = kNone, hi = kLowest;

        if (xc <= line.width)
        {
            const auto firstSegment = juce::jmax (0, (int) std::floor ((xc - h) * line.invStep) - 1);
            const auto lastSegment = juce::jmin (n - 2, (int) std::floor ((xc + h) * line.invStep) + 1);

            for (auto i = firstSegment; i <= lastSegment; ++i)
            {
                const auto d = xc - w.xs[(size_t) i];
                const auto onLine = y[i] + w.slopes[(size_t) i] * d;
                const auto shift = w.shifts[(size_t) i];

                if (d >= -shift && d <= step - shift)
                    hi = juce::jmax (hi, onLine + w.offsets[(size_t) i]);

                if (d >= shift && d <= step + shift)
                    lo = juce::jmin (lo, onLine - w.offsets[(size_t) i]);
            }

            // Round joints at the inner points.
            for (auto i = juce::jmax (1, (int) std::ceil ((xc - h) * line.invStep)); i < n - 1 && w.xs[(size_t) i] <= xc + h; ++i)
            {
                const auto dx = w.xs[(size_t) i] - xc;
                const auto r = std::sqrt (juce::jmax (0.0f, h * h - dx * dx));
                lo = juce::jmin (lo, y[i] - r);
                hi = juce::jmax (hi, y[i] + r);
            }
        }

        w.sliceLo[(size_t) s] = lo;
        w.sliceHi[(size_t) s] = hi;
        _capEnds (w, line, s);
    }
}

void ScopeTraceCoverage::_extentsFourAtATime (Workspace& w, const Line& line)
{
   #if KELVRA_SCOPE_TRACE_SSE2
    // The same tests and arithmetic as one slice at a time, in four lanes: each lane takes only
    // what passes its own test, so going over the union of the four slices' segments and joints
    // leaves every lane's extent as its own segments and joints make it. Max and min order
    // their operands as jmax and jmin do, so NaNs are passed over alike.
    const auto* y = line.y;
    const auto n = line.n;
    const auto h = line.h;
    const auto step = line.step;
    const auto* x = w.xs.data();
    const auto none = _mm_set1_ps (kNone), lowest = _mm_set1_ps (kLowest), zero = _mm_setzero_ps(), hh = _mm_set1_ps (h * h);

    const auto select = [] (__m128 mask, __m128 a, __m128 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };

    for (int s0 = 0; s0 < line.numSlices; s0 += 4)
    {
        const auto* xc = w.sliceX.data() + s0;
        const auto centre = _mm_loadu_ps (xc);
        auto lo = none, hi = lowest;

        const auto firstSegment = juce::jmax (0, (int) std::floor ((xc[0] - h) * line.invStep) - 1);
        const auto lastSegment = juce::jmin (n - 2, (int) std::floor ((xc[3] + h) * line.invStep) + 1);

        for (auto i = firstSegment; i <= lastSegment; ++i)
        {
            const auto shift = w.shifts[(size_t) i];
            const auto d = _mm_sub_ps (centre, _mm_set1_ps (x[i]));
            const auto onLine = _mm_add_ps (_mm_set1_ps (y[i]), _mm_mul_ps (_mm_set1_ps (w.slopes[(size_t) i]), d));
            const auto offset = _mm_set1_ps (w.offsets[(size_t) i]);
            const auto onUpper = _mm_and_ps (_mm_cmpge_ps (d, _mm_set1_ps (-shift)), _mm_cmple_ps (d, _mm_set1_ps (step - shift)));
            const auto onLower = _mm_and_ps (_mm_cmpge_ps (d, _mm_set1_ps (shift)), _mm_cmple_ps (d, _mm_set1_ps (step + shift)));
            hi = _mm_max_ps (select (onUpper, _mm_add_ps (onLine, offset), lowest), hi);
            lo = _mm_min_ps (select (onLower, _mm_sub_ps (onLine, offset), none), lo);
        }

        // A lane's joints run from the first point at or past its centre - h (as the ceiling
        // of that over the step gives it) to the last at or before its centre + h.
        float from[4];

        for (int l = 0; l < 4; ++l)
            from[l] = (float) juce::jmax (1, (int) std::ceil ((xc[l] - h) * line.invStep));

        const auto firstJoint = _mm_loadu_ps (from);
        const auto reach = _mm_add_ps (centre, _mm_set1_ps (h));
        const auto lastReach = xc[3] + h;

        for (auto i = (int) from[0]; i < n - 1 && x[i] <= lastReach; ++i)
        {
            const auto xi = _mm_set1_ps (x[i]), yi = _mm_set1_ps (y[i]);
            const auto inside = _mm_and_ps (_mm_cmpge_ps (_mm_set1_ps ((float) i), firstJoint), _mm_cmple_ps (xi, reach));
            const auto dx = _mm_sub_ps (xi, centre);
            const auto r = _mm_sqrt_ps (_mm_max_ps (_mm_sub_ps (hh, _mm_mul_ps (dx, dx)), zero));
            lo = _mm_min_ps (select (inside, _mm_sub_ps (yi, r), none), lo);
            hi = _mm_max_ps (select (inside, _mm_add_ps (yi, r), lowest), hi);
        }

        _mm_storeu_ps (w.sliceLo.data() + s0, lo);
        _mm_storeu_ps (w.sliceHi.data() + s0, hi);

        // Only near the line's ends (within h, as far as a flat end reaches) or past its width
        // is there more to a slice.
        if (xc[0] - x[0] <= h || x[n - 1] - xc[3] <= h || xc[3] > line.width)
            for (int l = 0; l < 4; ++l)
                _capEnds (w, line, s0 + l);
    }
   #else
    _extentsOneAtATime (w, line);
   #endif
}

void ScopeTraceCoverage::_capEnds (Workspace& w, const Line& line, int slice)
{
    const auto xc = w.sliceX[(size_t) slice];
    auto& lo = w.sliceLo[(size_t) slice];
    auto& hi = w.sliceHi[(size_t) slice];

    if (! (xc <= line.width))
    {
        lo = kNone;
        hi = kLowest;
        return;
    }

    // Flat ends, square to the first and last segment.
    const auto cap = [&] (int i, int segment)
    {
        const auto reach = std::abs (w.shifts[(size_t) segment]);

        if (reach > 0.0f && std::abs (xc - w.xs[(size_t) i]) <= reach)
        {
            const auto onCap = line.y[i] - (xc - w.xs[(size_t) i]) / w.slopes[(size_t) segment];
            lo = juce::jmin (lo, onCap);
            hi = juce::jmax (hi, onCap);
        }
    };

    cap (0, 0);
    cap (line.n - 1, line.n - 2);
}

void ScopeTraceCoverage::_runs (Workspace& w, const Line& line, int layerHeight)
{
    const auto slices = line.slices;
    const auto layerH = (float) layerHeight;

    // A column has at most two runs an end of a slice, and one more.
    const auto room = (size_t) numColumns * (size_t) (4 * slices + 1);

    if (w.runs.size() < room)
        w.runs.resize (room);

    columnRuns.assign ((size_t) numColumns + 1, 0);
    tops.assign ((size_t) numColumns, std::numeric_limits<int>::max());
    bottoms.assign ((size_t) numColumns, std::numeric_limits<int>::min());

    auto* const first = w.runs.data();
    auto* out = first;
    float low[kMaxSlices], high[kMaxSlices];

    for (int c = 0; c < numColumns; ++c)
    {
        columnRuns[(size_t) c] = (int) (out - first);
        auto columnLow = layerH, columnHigh = 0.0f;

        for (int k = 0; k < slices; ++k)
        {
            // Outside the layer nothing is drawn; an empty slice has lo > hi.
            low[k] = juce::jmax (w.sliceLo[(size_t) (c * slices + k)], 0.0f);
            high[k] = juce::jmin (w.sliceHi[(size_t) (c * slices + k)], layerH);

            if (low[k] < high[k])
            {
                columnLow = juce::jmin (columnLow, low[k]);
                columnHigh = juce::jmax (columnHigh, high[k]);
            }
        }

        if (! (columnLow < columnHigh))
            continue;

        const auto rowStart = (int) columnLow;
        const auto rowEnd = juce::jmin ((int) std::ceil (columnHigh), layerHeight);
        tops[(size_t) c] = rowStart;
        bottoms[(size_t) c] = rowEnd;

        // Between the slices' ends every row has the same coverage: such runs of rows share
        // one level, and only the rows an end falls in are weighed one by one.
        float ends[2 * kMaxSlices];
        auto numEnds = 0;

        for (int k = 0; k < slices; ++k)
        {
            if (low[k] < high[k])
            {
                ends[numEnds++] = low[k];
                ends[numEnds++] = high[k];
            }
        }

        // A handful of values: sorted in place.
        for (int a = 1; a < numEnds; ++a)
        {
            const auto v = ends[a];
            auto b = a;

            for (; b > 0 && v < ends[b - 1]; --b)
                ends[b] = ends[b - 1];

            ends[b] = v;
        }

        const auto levelOf = [&] (int row)
        {
            auto coverage = 0.0f;

            for (int k = 0; k < slices; ++k)
                coverage += juce::jmax (0.0f, juce::jmin ((float) row + 1.0f, high[k]) - juce::jmax ((float) row, low[k]));

            return (int) (coverage * line.sliceWidth * 256.0f);
        };

        auto nextEnd = 0;

        for (auto row = rowStart; row < rowEnd;)
        {
            while (nextEnd < numEnds && ends[nextEnd] <= (float) row)
                ++nextEnd;

            // The highest end lies past every row before rowEnd, so a row here has one after it.
            const auto end = nextEnd < numEnds ? ends[nextEnd] : (float) rowEnd;
            const auto runEnd = end < (float) row + 1.0f ? row + 1 : juce::jmin (rowEnd, (int) end);
            const auto level = levelOf (row);

            if (level > 0)
                *out++ = { row, runEnd, level };

            row = runEnd;
        }
    }

    columnRuns[(size_t) numColumns] = (int) (out - first);
    runs.assign (first, out);
}

void ScopeTraceCoverage::_levels()
{
   #if KELVRA_SCOPE_TRACE_AVX2
    if (! hasAvx2)
        return;

    columnLevels.assign ((size_t) numColumns + 1, 0);

    for (int c = 0; c < numColumns; ++c)
    {
        const auto rows = juce::jmax (0, bottoms[(size_t) c] - tops[(size_t) c]);
        columnLevels[(size_t) c + 1] = columnLevels[(size_t) c] + (rows + kLevelGroup - 1) / kLevelGroup * kLevelGroup;
    }

    levels.assign ((size_t) columnLevels[(size_t) numColumns], 0);

    for (int c = 0; c < numColumns; ++c)
    {
        auto* column = levels.data() + columnLevels[(size_t) c] - tops[(size_t) c];

        for (auto* run = columnBegin (c); run != columnEnd (c); ++run)
            std::fill (column + run->top, column + run->end, (juce::uint16) (run->level >= 255 ? 256 : run->level));
    }
   #endif
}

void ScopeTraceCoverage::blendInto (juce::Image& layer, juce::Colour colour, TouchedRows* touched) const
{
    if (! layer.isValid() || colour.isTransparent())
        return;

    jassert (layer.getFormat() == juce::Image::ARGB);
    jassert (touched == nullptr || (int) touched->top.size() == layer.getWidth());

    juce::Image::BitmapData data (layer, juce::Image::BitmapData::readWrite);
    const auto source = colour.getPixelARGB();
    const auto stride = data.lineStride;
    const auto columns = juce::jmin (numColumns, data.width);

    for (int c = 0; c < columns; ++c)
    {
        auto* const column = data.getPixelPointer (c, 0);

        for (auto* run = columnBegin (c); run != columnEnd (c); ++run)
        {
            const auto part = partOf (source, run->level);

            for (int row = run->top; row < run->end; ++row)
                reinterpret_cast<juce::PixelARGB*> (column + row * stride)->blend (part);
        }

        if (touched != nullptr && tops[(size_t) c] < bottoms[(size_t) c])
        {
            touched->top[(size_t) c] = juce::jmin (touched->top[(size_t) c], tops[(size_t) c]);
            touched->bottom[(size_t) c] = juce::jmax (touched->bottom[(size_t) c], bottoms[(size_t) c]);
        }
    }
}
